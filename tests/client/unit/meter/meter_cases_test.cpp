#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/meter/meter.hpp"

// The client's meter against the table of phases that the page's meter is held to as well:
// the same ticks give the same figures, to the last digit of the double. A download ends at
// its measuring time here, and the table states the figures of that tick (`client`); the
// page's runs on with its ring for 2.5 s.
namespace tachline::client {
namespace {

using nlohmann::json;

const json& cases() {
    static const json table = [] {
        std::ifstream in(TACHLINE_FIXTURE_DIR "/meter_cases.json");
        if (!in) throw std::runtime_error("meter_cases.json not readable");
        return json::parse(in);
    }();
    return table;
}

class MeterCases : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MeterCases, TheClientsMeterMakesThePagesFigures) {
    const json& c = cases()["cases"][GetParam()];
    SCOPED_TRACE(c["name"].get<std::string>());
    // The page's figures, or those the case gives the client where it ends the phase elsewhere.
    const json& expected = c.contains("client") ? c["client"] : c["expected"];
    PhaseMeter meter(c["direction"] == "download" ? Direction::download : Direction::upload,
                     c["duration_s"].get<double>());
    std::vector<double> live;
    std::size_t ended_tick = 0;
    bool ended = false;
    const json& ticks = c["ticks"];
    for (std::size_t i = 0; i < ticks.size() && !ended; ++i) {
        ended = meter.tick(ticks[i][0].get<double>(), ticks[i][1].get<std::uint64_t>());
        if (meter.started()) live.push_back(meter.live_mbps());
        ended_tick = i;
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended_tick, expected["ended_tick"].get<std::size_t>());
    EXPECT_EQ(meter.startup_s(), c["expected"]["startup_s"].get<double>());
    EXPECT_EQ(meter.samples(), expected["samples"].get<int>());
    // The live speeds are the page's, up to the tick that ends the client's phase.
    std::vector<double> page_live = c["expected"]["live_mbps"].get<std::vector<double>>();
    ASSERT_LE(live.size(), page_live.size());
    page_live.resize(live.size());
    EXPECT_EQ(live, page_live);
    EXPECT_EQ(meter.result_mbps(), expected["result_mbps"].get<double>());
    EXPECT_EQ(fixed_ties_up(meter.result_mbps(), 2), expected["result_text"].get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Fixture, MeterCases, ::testing::Range<std::size_t>(0, cases()["cases"].size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = cases()["cases"][info.param]["direction"].get<std::string>() + "_" +
                                                std::to_string(info.index);
                             return name;
                         });

}  // namespace
}  // namespace tachline::client
