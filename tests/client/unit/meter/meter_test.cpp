#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/meter/meter.hpp"

namespace tachline::client {
namespace {

/// Runs the probe loop of the page over a list of outcomes (a round trip, or a failure as a
/// negative number); returns how many probes were sent.
int probes_sent(LatencyProbes& probes, const std::vector<double>& outcomes) {
    int sent = 0;
    do {
        const double outcome = outcomes.at(static_cast<std::size_t>(sent++));
        if (outcome < 0) {
            probes.failure();
        } else {
            probes.success(outcome);
        }
    } while (probes.next());
    return sent;
}

TEST(LatencyProbes, ElevenProbesPingIsTheSmallestJitterTheMeanOfTheSmallestHalf) {
    LatencyProbes probes;
    // Differences: 1, 2, 4, 0.5, 3, 0.25, 6, 1.5, 0.75, 5 -> the five smallest average 0.6.
    const std::vector<double> times{10, 11, 9, 13, 12.5, 15.5, 15.25, 9.25, 10.75, 10, 15};
    EXPECT_EQ(probes_sent(probes, times), 11);
    const auto result = probes.result();
    ASSERT_TRUE(result);
    EXPECT_DOUBLE_EQ(result->ping_ms, 9);
    EXPECT_DOUBLE_EQ(result->jitter_ms, (0.25 + 0.5 + 0.75 + 1 + 1.5) / 5);
}

TEST(LatencyProbes, AFailureCostsTwoOfTheBudget) {
    const struct {
        std::vector<double> outcomes;
        int sent;
        bool has_result;
    } cases[] = {
        {std::vector<double>(11, -1), 6, false},
        {{-1, 1, -1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, true},
        {{5, -1, -1, -1, -1, -1}, 6, false},
        {{5, 7, -1, -1, -1, -1, -1}, 7, true},
    };
    for (const auto& c : cases) {
        LatencyProbes probes;
        EXPECT_EQ(probes_sent(probes, c.outcomes), c.sent);
        EXPECT_EQ(probes.result().has_value(), c.has_result);
    }
}

TEST(LatencyProbes, TwoSuccessesMakeTheirOneDifferenceTheJitter) {
    LatencyProbes probes;
    probes.success(0.4);
    probes.success(0.1);
    const auto result = probes.result();
    ASSERT_TRUE(result);
    EXPECT_DOUBLE_EQ(result->ping_ms, 0.1);
    EXPECT_DOUBLE_EQ(result->jitter_ms, 0.4 - 0.1);
}

/// Ticks about every 100 ms, a little late and unevenly as a real clock ticks, with bytes
/// arriving at rate bytes per millisecond from first_byte_ms on; returns the last tick's time.
double run_meter(PhaseMeter& meter, double rate, double first_byte_ms) {
    for (int tick = 1; tick < 100000; ++tick) {
        const double t = tick * 100.0 + 30 + 9 * (tick % 7);
        const double raw = t > first_byte_ms ? rate * (t - first_byte_ms) : 0;
        if (meter.tick(t, static_cast<std::uint64_t>(raw))) return t;
    }
    return -1;
}

TEST(PhaseMeter, MeasuresDurationPlusStartUpAndAveragesTheLastSpan) {
    const struct {
        Direction direction;
        double duration;
        double first_byte_ms;
        double end_ms;
        int samples;
    } cases[] = {
        // Start-up tick at 139 ms: the phase ends with the first tick from 12.139 s on
        // (12.148 s); download averages the ticks from 12.139 - 7 s after the phase start
        // (5.148 s on: 71 ticks), upload from 12.139 - 7 s after its start-up tick (69).
        {Direction::download, 12, 50, 12148, 71},
        {Direction::upload, 12, 50, 12148, 69},
        // Start-up tick at 948 ms; a 2 s phase averages its last 1.2 s.
        {Direction::download, 2, 900, 3048, 14},
        {Direction::upload, 2, 900, 3048, 4},
        // Decimal seconds: ends at the first tick from 3.448 s on, averages from 1.948 s on.
        {Direction::download, 2.5, 900, 3484, 16},
        // The span never exceeds 7 s.
        {Direction::download, 60, 50, 60184, 71},
    };
    for (const auto& c : cases) {
        PhaseMeter meter(c.direction, c.duration);
        EXPECT_DOUBLE_EQ(run_meter(meter, 1000, c.first_byte_ms), c.end_ms) << c.duration;
        EXPECT_EQ(meter.samples(), c.samples) << c.duration;
        EXPECT_NEAR(meter.measuring_s(), c.duration + meter.startup_s(), 1e-9) << c.duration;
        EXPECT_LE(c.end_ms / 1000 - meter.measuring_s(), 0.1 + 1e-9) << c.duration;
    }
}

TEST(PhaseMeter, SteadyRateGivesItsMegabitsTimesTheFactorOnceTheStartUpHasDecayed) {
    // 12,500 bytes per millisecond are 100 Mbit/s; half a second passes before any arrives.
    // The page's overhead factor, 1.04, stated here rather than taken from the code under test.
    const double expected = 100 * 1.04;
    const struct {
        Direction direction;
        double tolerance;
    } cases[] = {{Direction::download, 0.003}, {Direction::upload, 0.02}};
    for (const auto& c : cases) {
        PhaseMeter meter(c.direction, 12);
        run_meter(meter, 12500, 500);
        EXPECT_NEAR(meter.result_mbps(), expected, expected * c.tolerance);
        EXPECT_NEAR(meter.live_mbps(), expected, expected * c.tolerance);
    }
}

TEST(PhaseMeter, NothingMovedNeverStartsNorEnds) {
    PhaseMeter meter(Direction::download, 1);
    for (int t = 100; t <= 20000; t += 100) EXPECT_FALSE(meter.tick(t, 0));
    EXPECT_FALSE(meter.started());
    EXPECT_EQ(meter.result_mbps(), 0);
}

TEST(PhaseMeter, LaterDecaysLetARateDropShowInTheLiveSpeed) {
    // 30 s phase: decays at 3.7 s and 13.7 s; the second one lets a drop at 10 s show at once,
    // where without it the figure would still be above 60 Mbit/s at 14 s.
    PhaseMeter meter(Direction::download, 30);
    double raw = 0;
    double before = 0, after = 0;
    for (int t = 100; t <= 14000; t += 100) {
        raw += t <= 10000 ? 12500 * 100 : 1250 * 100;
        meter.tick(t, static_cast<std::uint64_t>(raw));
        if (t == 13600) before = meter.live_mbps();
        if (t == 14000) after = meter.live_mbps();
    }
    EXPECT_GT(before, 60);
    EXPECT_LT(after, 30);
}

TEST(Goodput, BodyBitsPerSecondWithoutTheFactor) {
    EXPECT_DOUBLE_EQ(goodput_mbps(125'000'000, 2), 500);
    EXPECT_DOUBLE_EQ(goodput_mbps(0, 2), 0);
    EXPECT_DOUBLE_EQ(goodput_mbps(5, 0), 0);
}

TEST(Summarize, MedianAndNearestRankNinetiethPercentile) {
    EXPECT_FALSE(summarize({}).median);
    const LatencySummary one = summarize({4});
    EXPECT_EQ(*one.median, 4);
    EXPECT_EQ(*one.p90, 4);
    const LatencySummary ten = summarize({10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
    EXPECT_EQ(*ten.median, 5.5);
    EXPECT_EQ(*ten.p90, 9);
    const LatencySummary eleven = summarize({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100});
    EXPECT_EQ(*eleven.median, 6);
    EXPECT_EQ(*eleven.p90, 10);
}

TEST(ToFixed, RoundsAsThePageDoes) {
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0.25, 1, "0.3"},  {0.125, 2, "0.13"}, {1.005, 2, "1.00"}, {2.675, 2, "2.67"}, {0.05, 1, "0.1"},
        {99.95, 1, "100.0"}, {9.995, 2, "9.99"}, {0, 2, "0.00"},   {941.37, 2, "941.37"}, {12345.678, 0, "12346"},
        {-1.25, 1, "-1.3"}, {-0.01, 1, "0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixed_ties_up(c.value, c.decimals), c.text) << c.value;
}

TEST(Rounded, TheDoubleOfToFixedsDecimals) {
    const struct {
        double value;
        int decimals;
        double expected;
    } cases[] = {
        {4.2000968510000005, 6, 4.200097}, {0.00019199999999999843, 3, 0}, {0.1 + 0.2, 2, 0.3}, {2.675, 2, 2.67},
        {1798911000.1229999, 3, 1798911000.123}, {-0.0004, 3, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rounded(c.value, c.decimals), c.expected) << c.value;
        EXPECT_EQ(fixed_ties_up(rounded(c.value, c.decimals), c.decimals), fixed_ties_up(c.value, c.decimals)) << c.value;
    }
}

TEST(LatencyProbes, PingAndJitterToTheMicrosecond) {
    LatencyProbes probes;
    for (const double rtt : {0.0412, 0.04000000000000001, 0.0413005}) probes.success(rtt);
    const auto result = probes.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ping_ms, 0.04);
    // Differences 0.0012 and 0.0013005: the smaller half is the first, 1.2 microseconds.
    EXPECT_EQ(result->jitter_ms, 0.001);
}

TEST(TickAfterWake, ATickWokenTooLateForIsSkippedNotMadeUp) {
    const struct {
        int next;
        double elapsed_ms;
        int expected;
    } cases[] = {
        {3, 300.2, 3},   // on time
        {3, 399.9, 3},   // late, but the next is not due yet
        {3, 400.1, 4},   // the next was due too: it is the one taken
        {3, 1012.0, 10}, // a long stall: the ticks between are skipped
        {1, 20.0, 1},    // never backwards
    };
    for (const auto& c : cases) EXPECT_EQ(tick_after_wake(c.next, c.elapsed_ms, 100), c.expected) << c.elapsed_ms;
}

}  // namespace
}  // namespace tachline::client
