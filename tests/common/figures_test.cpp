/*
 * Runs the number formatters over a shared JSON table, so that a change of rounding on one side
 * shows up as a failing case. Each case carries its value, the expected text and the reason, which
 * is printed on failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/figures.hpp"

// The figure rule against the table the page's formatter is held to as well (tests/js).
namespace tachline::figures {
namespace {

using nlohmann::json;

const json& cases() {
    static const json table = [] {
        // Read once, on first use; a missing file throws and so fails the test instead of passing
        // with no cases.
        std::ifstream in(TACHLINE_FIXTURE_DIR "/figure_cases.json");
        if (!in) throw std::runtime_error("figure_cases.json not readable");
        return json::parse(in);
    }();
    return table;
}

double value_of(const json& c) {
    // JSON has no NaN, so the table writes it as null.
    return c["value"].is_null() ? std::numeric_limits<double>::quiet_NaN() : c["value"].get<double>();
}

TEST(FigureCases, MillisecondsReadAsThePageWritesThem) {
    for (const json& c : cases()["ms"]) {
        SCOPED_TRACE(c["why"].get<std::string>());
        EXPECT_EQ(ms_text(value_of(c), c["measured"].get<int>()), c["text"].get<std::string>()) << c["value"];
    }
}

TEST(FigureCases, SpeedsReadAsThePageWritesThem) {
    for (const json& c : cases()["mbps"]) {
        SCOPED_TRACE(c["why"].get<std::string>());
        EXPECT_EQ(mbps_text(value_of(c)), c["text"].get<std::string>()) << c["value"];
    }
}

// Infinity cannot be written in the JSON table either, so it is checked here.
TEST(FigureCases, InfinityHasNoText) {
    EXPECT_EQ(ms_text(std::numeric_limits<double>::infinity()), "");
    EXPECT_EQ(mbps_text(-std::numeric_limits<double>::infinity()), "");
}

}  // namespace
}  // namespace tachline::figures
