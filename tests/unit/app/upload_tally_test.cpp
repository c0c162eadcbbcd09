#include <gtest/gtest.h>

#include <vector>

#include "app/upload_tally.hpp"

namespace {

using tachline::app::UploadTally;
using Counts = std::vector<std::uint64_t>;
namespace ip = boost::asio::ip;

const ip::address one = ip::make_address("10.0.0.1");
const ip::address other = ip::make_address("10.0.0.2");

/// A time `ms` milliseconds into a step-aligned origin.
UploadTally::Clock::time_point at(long ms) { return UploadTally::Clock::time_point(std::chrono::milliseconds(1'000'000 + ms)); }

TEST(UploadTally, HistoryStepsBackThroughTheCountsAndEndsAtTheFirstBytes) {
    UploadTally tally;
    tally.add(one, 100, at(0));
    tally.add(one, 50, at(40));    // same step
    tally.add(one, 200, at(250));  // two steps later
    tally.add(one, 1, at(399));
    // At 420 ms: now 351; 100 ms before, rounded down to 300 ms, 350; then 150 at 200 and at
    // 100 ms, and 0 at 0 ms, before the first bytes, where the history ends.
    EXPECT_EQ(tally.history(one, at(420)), (Counts{351, 350, 150, 150, 0}));
    // Long after the last bytes the count stays, and the history still reaches them.
    const Counts later = tally.history(one, at(1000));
    ASSERT_EQ(later.size(), 11u);
    EXPECT_EQ(later.front(), 351u);
    EXPECT_EQ(later[6], 351u);  // the start of step 4 (400 ms)
    EXPECT_EQ(later[7], 350u);  // step 3
    EXPECT_EQ(later.back(), 0u);
}

TEST(UploadTally, AddressesCountApartAndAMappedAddressIsItsIPv4One) {
    UploadTally tally;
    tally.add(one, 10, at(0));
    tally.add(ip::make_address("::ffff:10.0.0.1"), 5, at(0));
    tally.add(other, 7, at(0));
    EXPECT_EQ(tally.history(one, at(0)), (Counts{15, 0}));
    EXPECT_EQ(tally.history(other, at(0)).front(), 7u);
    EXPECT_EQ(tally.history(ip::make_address("10.0.0.3"), at(0)), (Counts{0}));
}

TEST(UploadTally, HistoryIsBoundedAndKeepsItsLastSteps) {
    UploadTally tally;
    // One byte per step for twice the history's length.
    const long steps = 2 * UploadTally::history_steps;
    for (long s = 0; s < steps; ++s) tally.add(one, 1, at(s * 100));
    const Counts h = tally.history(one, at((steps - 1) * 100 + 50));
    ASSERT_EQ(h.size(), UploadTally::history_steps);
    EXPECT_EQ(h[0], static_cast<std::uint64_t>(steps));
    // k steps back (rounded down to a step start) the count was one less per step.
    for (std::size_t k = 1; k < h.size(); ++k) EXPECT_EQ(h[k], static_cast<std::uint64_t>(steps) - 1 - k) << k;
}

TEST(UploadTally, ANewAddressBeyondTheLimitReplacesTheOneIdleLongest) {
    UploadTally tally;
    for (std::size_t i = 0; i < UploadTally::address_limit; ++i) {
        tally.add(ip::address_v4(static_cast<ip::address_v4::uint_type>(0x0A000000 + i)), 1, at(static_cast<long>(i) * 100));
    }
    tally.add(ip::make_address("192.0.2.1"), 1, at(1'000'000));
    EXPECT_EQ(tally.history(ip::make_address("10.0.0.0"), at(1'000'000)), (Counts{0}));
    EXPECT_EQ(tally.history(ip::make_address("10.0.0.1"), at(1'000'000)).front(), 1u);
    EXPECT_EQ(tally.history(ip::make_address("192.0.2.1"), at(1'000'000)).front(), 1u);
}

}  // namespace
