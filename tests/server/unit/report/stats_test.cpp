/*
 * Checks the byte-to-gigabyte conversion and the running traffic totals. The totals are read only
 * through the snapshot that record_result returns: the number of results so far, then the two
 * sums, with the new result already added. Calls on one object therefore build on each other, and
 * their order matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "server/report/stats.hpp"

namespace {

using tachline::report::bytes_to_gb;
using tachline::report::TrafficSnapshot;
using tachline::report::TrafficStats;

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

TEST(BytesToGb, DividesByTwoToTheThirtieth) {
    struct Case {
        std::uint64_t bytes;
        double gb;
    };
    const Case cases[] = {
        {0, 0.0},
        {1073741824, 1.0},
        {536870912, 0.5},
        {67108864, 0.0625},
        {3355443200, 3.125},
        {1, 0x1p-30},
        {(std::uint64_t{1} << 53) + 1, 0x1p23},  // rounds to the nearest double first
        {max_u64, 0x1p34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Exact comparison holds because dividing by a power of two adds no rounding; max_u64
        // first rounds up to 2^64, which gives 2^34.
        EXPECT_EQ(bytes_to_gb(c.bytes), c.gb);
    }
}

TEST(TrafficStats, FirstResultShowsItsOwnCountsThenTotalsAccumulate) {
    TrafficStats stats;
    EXPECT_EQ(stats.record_result(1234567890, 98765432), (TrafficSnapshot{1, 1234567890, 98765432}));
    EXPECT_EQ(stats.record_result(0, 0), (TrafficSnapshot{2, 1234567890, 98765432}));
    EXPECT_EQ(stats.record_result(10, 20), (TrafficSnapshot{3, 1234567900, 98765452}));
}

TEST(TrafficStats, TotalsWrapAroundModuloTwoToTheSixtyFourth) {
    TrafficStats stats;
    EXPECT_EQ(stats.record_result(max_u64, 5), (TrafficSnapshot{1, max_u64, 5}));
    // The first sum, 2^64 - 1 plus 2, wraps to 1; the second, 5 plus 2^64 - 1, wraps to 4.
    EXPECT_EQ(stats.record_result(2, max_u64), (TrafficSnapshot{2, 1, 4}));
}

TEST(TrafficStats, ConcurrentResultsLoseNoUpdate) {
    TrafficStats stats;
    constexpr int threads = 8;
    constexpr int per_thread = 5000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&stats] {
            for (int i = 0; i < per_thread; ++i) stats.record_result(3, 7);
        });
    }
    for (std::thread& worker : workers) worker.join();
    constexpr std::uint64_t total = threads * per_thread;
    // This empty result leaves the sums alone but counts itself: 40001 results, sums 120000 and
    // 280000.
    EXPECT_EQ(stats.record_result(0, 0), (TrafficSnapshot{total + 1, total * 3, total * 7}));
}

}  // namespace
