#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "client/meter/udp_figures.hpp"

// The UDP figures from hand-made streams: every right answer below was worked out by hand
// from the delays and drops the case gives.
namespace tachline::client::udp {
namespace {

constexpr double none = std::numeric_limits<double>::quiet_NaN();

/// One probe of a made-up stream: its one-way delays, whether it was dropped on the way,
/// and how many extra copies of its answer came.
struct Probe {
    double up_ms = 5, down_ms = 5;
    bool lost_up = false, lost_down = false;
    int copies = 0;
};

/// The record of probes sent every 20 ms, the server's clock off the client's by offset_us;
/// the server counts what it receives in its order of arrival, answers come in the client's.
Record record_of(const std::vector<Probe>& probes, std::int64_t offset_us, bool tallied = true,
                 std::int64_t wait_end_us = INT64_MAX) {
    Record record;
    record.wait_end_us = wait_end_us;
    std::vector<std::uint32_t> by_server;
    for (std::uint32_t i = 0; i < probes.size(); ++i) {
        record.sent_us.push_back(i * 20'000);
        if (!probes[i].lost_up) by_server.push_back(i);
    }
    auto server_us = [&](std::uint32_t i) {
        return record.sent_us[i] + static_cast<std::int64_t>(probes[i].up_ms * 1000) + offset_us;
    };
    std::stable_sort(by_server.begin(), by_server.end(), [&](auto a, auto b) { return server_us(a) < server_us(b); });
    for (std::uint32_t n = 0; n < by_server.size(); ++n) {
        const std::uint32_t i = by_server[n];
        if (probes[i].lost_down) continue;
        const std::int64_t received = server_us(i) - offset_us + static_cast<std::int64_t>(probes[i].down_ms * 1000);
        for (int copy = 0; copy <= probes[i].copies; ++copy) {
            record.replies.push_back({i, server_us(i), n + 1, received + copy * 1000});
        }
    }
    std::stable_sort(record.replies.begin(), record.replies.end(),
                     [](const Reply& a, const Reply& b) { return a.received_us < b.received_us; });
    if (tallied) record.tally = static_cast<std::uint32_t>(by_server.size());
    return record;
}

struct Expected {
    std::uint64_t sent;
    double loss_up_pct, loss_down_pct;
    std::uint64_t longest_loss_run, reordered, duplicated, late;
    double rtt_median, rtt_p90, rtt_p99;
    double jitter_up, jitter_down, ipdv_up_p99, ipdv_down_p99;
};

struct Case {
    std::string name;
    Record record;
    Expected expected;
};

std::vector<Probe> steady(int n) { return std::vector<Probe>(n); }

std::vector<Probe> with(std::vector<Probe> probes, const std::vector<std::pair<int, Probe>>& changes) {
    for (const auto& [i, probe] : changes) probes[i] = probe;
    return probes;
}

/// Up delays 5, 7, 5, 9, 5 ms and down 3, 3, 4, 3, 3 (round trips 8, 10, 9, 12, 8): transit differences up 2, -2, 4, -4,
/// down 0, 1, -1, 0, whatever the server's clock reads.
std::vector<Probe> wobbly() {
    const double up[] = {5, 7, 5, 9, 5}, down[] = {3, 3, 4, 3, 3};
    std::vector<Probe> probes;
    for (int i = 0; i < 5; ++i) probes.push_back({up[i], down[i]});
    return probes;
}
constexpr double wobbly_up = 0.697235107421875;   // 0.125, 0.2421875, 0.47705078125, then this
constexpr double wobbly_down = 0.11352539062500;  // 0, 0.0625, 0.12109375, then 15/16 of it

/// Each probe's way up 1 ms longer than the one before: every D is 1 ms.
std::vector<Probe> ramp() {
    std::vector<Probe> probes;
    for (int i = 0; i < 10; ++i) probes.push_back({5.0 + i, 5});
    return probes;
}

std::vector<Case> cases() {
    return {
        // Three in a row lost on the way up, one answer lost on the way down: 3 of 10 up,
        // 1 of the 7 the server had down.
        {"bursty loss", record_of(with(steady(10), {{3, {.lost_up = true}}, {4, {.lost_up = true}}, {5, {.lost_up = true}},
                                                     {8, {.lost_down = true}}}),
                                  0),
         {10, 30, 100.0 / 7, 3, 0, 0, 0, 10, 10, 10, 0, 0, 0, 0}},
        // Probe 1 takes 35 ms up and reaches the server after probe 2: the server's order is
        // 0 2 1 3 4, D up 0, 30, -30, 0 (J 0, 1.875, 3.6328125, 3.40576171875); the
        // answers keep that order, so down is steady.
        {"reordered on the way up", record_of(with(steady(5), {{1, {.up_ms = 35}}}), 0),
         {5, 0, 0, 0, 1, 0, 0, 10, 40, 40, 3.40576171875, 0, 30, 0}},
        // Probe 1's answer takes 35 ms down and comes after probe 2's: the server's order is
        // 0 1 2 3 4, so up is steady, and the client's D down are 0, 30, -30, 0.
        {"reordered on the way down", record_of(with(steady(5), {{1, {.down_ms = 35}}}), 0),
         {5, 0, 0, 0, 1, 0, 0, 10, 40, 40, 0, 3.40576171875, 0, 30}},
        // Probe 1 is overtaken on the way up (35 ms) and probe 2 on the way down (22 ms): the
        // client sees 0 1 2 3 4, the server 0 2 1 3 4. Up in the server's order: D 0, 30,
        // -30, 0; down in the client's: transits 5 5 22 5 5, D 0, 17, -17, 0 (J 0, 1.0625,
        // 2.05859375, 1.929931640625).
        {"crossed in flight", record_of(with(steady(5), {{1, {.up_ms = 35}}, {2, {.down_ms = 22}}}), 0),
         {5, 0, 0, 0, 0, 0, 0, 10, 40, 40, 3.40576171875, 1.929931640625, 30, 17}},
        // Probe 1's answer comes twice, the copy after probe 2's: a duplicate, not a reordering.
        {"duplicates", record_of(with(steady(4), {{1, {.copies = 1}}, {3, {.copies = 2}}}), 0),
         {4, 0, 0, 0, 0, 3, 0, 10, 10, 10, 0, 0, 0, 0}},
        {"no offset", record_of(wobbly(), 0), {5, 0, 0, 0, 0, 0, 0, 9, 12, 12, wobbly_up, wobbly_down, 4, 1}},
        {"server clock far ahead", record_of(wobbly(), 987'654'321'000),
         {5, 0, 0, 0, 0, 0, 0, 9, 12, 12, wobbly_up, wobbly_down, 4, 1}},
        {"server clock behind", record_of(wobbly(), -3'600'000'000), {5, 0, 0, 0, 0, 0, 0, 9, 12, 12, wobbly_up, wobbly_down, 4, 1}},
        // Round trips 10 to 19 ms; J = 1 - (15/16)^9 after nine D of 1 ms.
        {"delay ramp", record_of(ramp(), 0), {10, 0, 0, 0, 0, 0, 0, 14.5, 18, 19, 1 - std::pow(15.0 / 16, 9), 0, 1, 0}},
        // Probe 1's answer takes 1.2 s: late, not lost, and after probe 2's; probes 0 and 2,
        // in time, are no consecutive pair.
        {"late by a second", record_of(with(steady(3), {{1, {.down_ms = 1200}}}), 0),
         {3, 0, 0, 0, 1, 0, 1, 10, 10, 10, 0, 0, none, none}},
        // Probe 2's answer comes after the straggler wait, 44 ms in.
        {"late after the wait", record_of(steady(3), 0, true, 44'000), {3, 0, 0, 0, 0, 0, 1, 10, 10, 10, 0, 0, 0, 0}},
        // No tally answered: the highest running count seen (4) stands in, and probe 4, whose
        // answer was lost, reads as lost on the way up.
        {"no tally", record_of(with(steady(5), {{4, {.lost_down = true}}}), 0, false),
         {5, 20, 0, 1, 0, 0, 0, 10, 10, 10, 0, 0, 0, 0}},
        {"nothing answered", record_of(with(steady(2), {{0, {.lost_up = true}}, {1, {.lost_up = true}}}), 0),
         {2, 100, 0, 2, 0, 0, 0, none, none, none, none, none, none, none}},
    };
}

void expect_figure(const char* name, const std::optional<double>& actual, double expected) {
    if (std::isnan(expected)) {
        EXPECT_FALSE(actual) << name;
    } else {
        ASSERT_TRUE(actual) << name;
        EXPECT_NEAR(*actual, expected, 1e-9) << name;
    }
}

TEST(UdpFigures, HandWorkedStreams) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Figures f = figures(c.record);
        const Expected& e = c.expected;
        EXPECT_EQ(f.sent, e.sent);
        EXPECT_NEAR(f.loss_up_pct, e.loss_up_pct, 1e-9);
        EXPECT_NEAR(f.loss_down_pct, e.loss_down_pct, 1e-9);
        EXPECT_EQ(f.longest_loss_run, e.longest_loss_run);
        EXPECT_EQ(f.reordered, e.reordered);
        EXPECT_EQ(f.duplicated, e.duplicated);
        EXPECT_EQ(f.late, e.late);
        expect_figure("rtt median", f.rtt_ms ? std::optional(f.rtt_ms->median) : std::nullopt, e.rtt_median);
        expect_figure("rtt p90", f.rtt_ms ? std::optional(f.rtt_ms->p90) : std::nullopt, e.rtt_p90);
        expect_figure("rtt p99", f.rtt_ms ? std::optional(f.rtt_ms->p99) : std::nullopt, e.rtt_p99);
        expect_figure("jitter up", f.jitter_up_ms, e.jitter_up);
        expect_figure("jitter down", f.jitter_down_ms, e.jitter_down);
        expect_figure("ipdv up", f.ipdv_up_p99_ms, e.ipdv_up_p99);
        expect_figure("ipdv down", f.ipdv_down_p99_ms, e.ipdv_down_p99);
    }
}

TEST(UdpFigures, AnswersToNoProbeOfTheStreamAreIgnored) {
    Record record = record_of(steady(3), 0);
    record.replies.push_back({7, 0, 9, 10'000});
    const Figures f = figures(record);
    EXPECT_EQ(f.duplicated, 0u);
    EXPECT_EQ(f.loss_down_pct, 0);
}

TEST(UdpFigures, NearestRank) {
    const std::vector<double> hundred = [] {
        std::vector<double> v(100);
        std::iota(v.rbegin(), v.rend(), 1.0);
        return v;
    }();
    EXPECT_EQ(nearest_rank(hundred, 0.99), 99);
    EXPECT_EQ(nearest_rank(hundred, 0.90), 90);
    EXPECT_EQ(nearest_rank({4, 1}, 0.5), 1);
    EXPECT_FALSE(nearest_rank({}, 0.5));
}

}  // namespace
}  // namespace tachline::client::udp
