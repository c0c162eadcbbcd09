/*
 * Feeds the streams of a JSON fixture to figures() and holds the result against the expected
 * values stored beside each one. The table is parsed once; record_of() turns a case's record into
 * the input, and its "expected" object gives the numbers to meet. Counts must match exactly,
 * measured values to within 1e-9, and a JSON null stands for a figure that must be absent. Keys
 * are read with at(), so a key missing from the fixture throws and fails the test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "client/meter/udp_figures.hpp"

// The figures against the table of streams that the page's tests read too.
namespace tachline::client::udp {
namespace {

using nlohmann::json;

const json& table() {
    // Parsed on the first call and kept until the program ends, so references into the table stay
    // valid. A throw leaves the static uninitialised, and the next call tries again.
    static const json cases = [] {
        std::ifstream in(TACHLINE_FIXTURE_DIR "/udp_cases.json");
        if (!in) throw std::runtime_error("udp_cases.json not readable");
        return json::parse(in);
    }();
    return cases;
}

Record record_of(const json& r) {
    Record record;
    for (const json& sent : r.at("sentUs")) record.sent_us.push_back(sent.get<std::int64_t>());
    for (const json& reply : r.at("replies")) {
        record.replies.push_back({reply.at("seq").get<std::uint32_t>(), reply.at("serverUs").get<std::int64_t>(),
                                  reply.at("count").get<std::uint32_t>(), reply.at("receivedUs").get<std::int64_t>()});
    }
    // A null leaves the field as Record sets it up by default.
    if (!r.at("waitEndUs").is_null()) record.wait_end_us = r.at("waitEndUs").get<std::int64_t>();
    if (!r.at("tally").is_null()) record.tally = r.at("tally").get<std::uint32_t>();
    return record;
}

void expect_figure(const char* name, const std::optional<double>& actual, const json& expected) {
    if (expected.is_null()) {
        EXPECT_FALSE(actual) << name;
    } else {
        // ASSERT_TRUE leaves only this helper, before the dereference below; the caller goes on to
        // the next figure.
        ASSERT_TRUE(actual) << name;
        EXPECT_NEAR(*actual, expected.get<double>(), 1e-9) << name;
    }
}

TEST(UdpCases, SharedWithThePage) {
    // Without a minimum, an empty table would pass with nothing compared.
    ASSERT_GE(table().at("cases").size(), 10u);
    for (const json& c : table().at("cases")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const Figures f = figures(record_of(c.at("record")));
        const json& e = c.at("expected");
        EXPECT_EQ(f.sent, e.at("sent").get<std::uint64_t>());
        EXPECT_NEAR(f.loss_up_pct, e.at("lossUpPct").get<double>(), 1e-9);
        EXPECT_NEAR(f.loss_down_pct, e.at("lossDownPct").get<double>(), 1e-9);
        EXPECT_EQ(f.longest_loss_run, e.at("longestLossRun").get<std::uint64_t>());
        EXPECT_EQ(f.reordered, e.at("reordered").get<std::uint64_t>());
        EXPECT_EQ(f.duplicated, e.at("duplicated").get<std::uint64_t>());
        EXPECT_EQ(f.late, e.at("late").get<std::uint64_t>());
        // The three percentiles share one optional summary. The member pointer picks one of them,
        // and an absent summary makes all three absent.
        auto rtt = [&f](double RttSummary::*field) { return f.rtt_ms ? std::optional((*f.rtt_ms).*field) : std::nullopt; };
        expect_figure("rtt median", rtt(&RttSummary::median), e.at("rttMedian"));
        expect_figure("rtt p90", rtt(&RttSummary::p90), e.at("rttP90"));
        expect_figure("rtt p99", rtt(&RttSummary::p99), e.at("rttP99"));
        expect_figure("jitter up", f.jitter_up_ms, e.at("jitterUp"));
        expect_figure("jitter down", f.jitter_down_ms, e.at("jitterDown"));
        expect_figure("ipdv up", f.ipdv_up_p99_ms, e.at("ipdvUp"));
        expect_figure("ipdv down", f.ipdv_down_p99_ms, e.at("ipdvDown"));
    }
}

}  // namespace
}  // namespace tachline::client::udp
