#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/app/upload_tally.hpp"

namespace {

using tachline::app::UploadTally;
using Counts = std::vector<std::uint64_t>;
using Key = UploadTally::Key;
namespace ip = boost::asio::ip;

const ip::address one = ip::make_address("10.0.0.1");
const ip::address other = ip::make_address("10.0.0.2");

/// A time `ms` milliseconds into a step-aligned origin.
UploadTally::Clock::time_point at(long ms) { return UploadTally::Clock::time_point(std::chrono::milliseconds(1'000'000 + ms)); }

/// The i-th address of one IPv6 /64.
Key in_one_net(std::size_t i) {
    ip::address_v6::bytes_type bytes = ip::make_address_v6("2001:db8::").to_bytes();
    for (int b = 0; b < 4; ++b) bytes[15 - b] = static_cast<unsigned char>(i >> (8 * b));
    return Key(ip::address_v6(bytes));
}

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
    const Counts later = tally.history(one, at(1000)).value();
    ASSERT_EQ(later.size(), 11u);
    EXPECT_EQ(later.front(), 351u);
    EXPECT_EQ(later[6], 351u);  // the start of step 4 (400 ms)
    EXPECT_EQ(later[7], 350u);  // step 3
    EXPECT_EQ(later.back(), 0u);
}

TEST(UploadTally, AddressesAndTestsCountApartAndAMappedAddressIsItsIPv4One) {
    UploadTally tally;
    tally.add(one, 10, at(0));
    tally.add(ip::make_address("::ffff:10.0.0.1"), 5, at(0));
    tally.add(other, 7, at(0));
    // Two tests behind one address, and one of them from its mapped form.
    tally.add(Key(one, "a1"), 1000, at(0));
    tally.add(Key(ip::make_address("::ffff:10.0.0.1"), "a1"), 1, at(0));
    tally.add(Key(one, "b2"), 3, at(0));
    EXPECT_EQ(tally.history(one, at(0)), (Counts{15, 0}));
    EXPECT_EQ(tally.history(other, at(0)), (Counts{7, 0}));
    EXPECT_EQ(tally.history(Key(one, "a1"), at(0)), (Counts{1001, 0}));
    EXPECT_EQ(tally.history(Key(one, "b2"), at(0)), (Counts{3, 0}));
    EXPECT_EQ(tally.history(Key(other, "a1"), at(0)), std::nullopt);
    EXPECT_EQ(tally.history(ip::make_address("10.0.0.3"), at(0)), std::nullopt);
}

TEST(UploadTally, HistoryIsBoundedAndKeepsItsLastSteps) {
    UploadTally tally;
    // One byte per step for twice the history's length.
    const long steps = 2 * static_cast<long>(UploadTally::history_steps);
    for (long s = 0; s < steps; ++s) tally.add(one, 1, at(s * 100));
    const Counts h = tally.history(one, at((steps - 1) * 100 + 50)).value();
    ASSERT_EQ(h.size(), UploadTally::history_steps);
    EXPECT_EQ(h[0], static_cast<std::uint64_t>(steps));
    // k steps back (rounded down to a step start) the count was one less per step.
    for (std::size_t k = 1; k < h.size(); ++k) EXPECT_EQ(h[k], static_cast<std::uint64_t>(steps) - 1 - k) << k;
}

// A tally is forgotten once a whole history length has passed since the step of its last
// bytes; the next holder of the address then starts from nothing.
TEST(UploadTally, ATallyIsForgottenAHistoryLengthAfterItsLastBytes) {
    struct Case {
        long read_ms;
        bool kept;
    };
    // Last bytes at 1,050 ms (step 10, which ends at 1,100 ms).
    const Case cases[] = {{1'100 + 25'500, true}, {1'100 + 25'599, true}, {1'100 + 25'600, false}, {28'000, false}};
    for (const Case& c : cases) {
        UploadTally tally;
        tally.add(Key(one, "t1"), 500, at(0));
        tally.add(Key(one, "t1"), 500, at(1'050));
        tally.add(one, 70, at(1'050));
        const auto named = tally.history(Key(one, "t1"), at(c.read_ms));
        EXPECT_EQ(named.has_value(), c.kept) << c.read_ms;
        if (named) {
            EXPECT_EQ(named->front(), 1000u) << c.read_ms;
        }
        EXPECT_EQ(tally.history(one, at(c.read_ms)).has_value(), c.kept) << c.read_ms;
        // New bytes then count on from the old total, or from nothing.
        tally.add(one, 5, at(c.read_ms));
        EXPECT_EQ(tally.history(one, at(c.read_ms))->front(), c.kept ? 75u : 5u) << c.read_ms;
        if (!c.kept) {
            EXPECT_EQ(tally.history(one, at(c.read_ms)), (Counts{5, 0})) << c.read_ms;
        }
    }
}

// A full table makes room by dropping the tally idle longest, never one still moving (bytes
// within the last 5 s); when all are moving the new tally is turned away.
TEST(UploadTally, AFullTableDropsTheOneIdleLongestAndNeverAMovingOne) {
    const std::size_t n = UploadTally::tally_limit;
    struct Case {
        const char* name;
        /// When the i-th tally had its last bytes.
        long (*last_ms)(std::size_t i);
        /// When the new one comes.
        long new_ms;
        /// Which of the old ones is gone, if any.
        std::optional<std::size_t> dropped;
    };
    const Case cases[] = {
        {"all idle: the oldest goes", [](std::size_t i) { return i == 0 ? 0L : 3'000L; }, 10'000, 0},
        {"idle ones among moving: the oldest idle goes",
         [](std::size_t i) { return i == 7 ? 1'000L : i == 9 ? 2'000L : 8'000L; }, 10'000, 7},
        // 5 s since the end of its last bytes' step: idle; 4.9 s: moving.
        {"the oldest 5 s idle", [](std::size_t i) { return i == 3 ? 4'950L : 9'000L; }, 10'000, 3},
        {"the oldest 4.9 s idle", [](std::size_t i) { return i == 3 ? 5'050L : 9'000L; }, 10'000, std::nullopt},
        {"all moving: the new one is turned away", [](std::size_t i) { return 9'000L + static_cast<long>(i % 900); },
         10'000, std::nullopt},
    };
    const Key fresh(ip::make_address("192.0.2.1"), "new");
    for (const Case& c : cases) {
        UploadTally tally;
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(tally.add(in_one_net(i), 1, at(c.last_ms(i))));
        EXPECT_EQ(tally.add(fresh, 9, at(c.new_ms)), c.dropped.has_value()) << c.name;
        EXPECT_EQ(tally.history(fresh, at(c.new_ms)).has_value(), c.dropped.has_value()) << c.name;
        for (std::size_t i = 0; i < n; ++i) {
            const bool kept = tally.history(in_one_net(i), at(c.new_ms)).has_value();
            EXPECT_EQ(kept, c.dropped != i) << c.name << ", tally " << i;
        }
    }
}

// 1,100 one-byte uploads from one /64 while a real upload keeps counting: the real one's
// count stands, the ones beyond the table are counted nowhere.
TEST(UploadTally, AFloodOfNewTalliesLeavesAMovingOneAlone) {
    UploadTally tally;
    const Key real(one, "real");
    long t = 0;
    for (; t < 1'000; t += 10) tally.add(real, 1'000, at(t));
    std::size_t refused = 0;
    for (std::size_t i = 0; i < 1'100; ++i) refused += !tally.add(in_one_net(i), 1, at(t + 100 + static_cast<long>(i / 10)));
    EXPECT_EQ(refused, 1'100 - (UploadTally::tally_limit - 1));
    tally.add(real, 1'000, at(t + 300));
    EXPECT_EQ(tally.history(real, at(t + 300))->front(), 101'000u);
    EXPECT_EQ(tally.history(in_one_net(1'099), at(t + 300)), std::nullopt);
}

// After the table turned a tally away or dropped one still idle, bytes of that test may
// have arrived uncounted: a tally begun within a history length after that does not claim
// its first bytes, and the history stops without the 0 before them.
TEST(UploadTally, ATallyBegunSoonAfterTheTableWasFullDoesNotClaimItsStart) {
    const std::size_t n = UploadTally::tally_limit;
    struct Case {
        const char* name;
        /// When the tallies that fill the table had their bytes, and when one more came.
        long fill_ms, crowd_ms;
        /// When a tally of another test begins.
        long later_ms;
        bool claims_start;
    };
    const Case cases[] = {
        {"turned away, 25.6 s before", 0, 1'000, 1'000 + 25'600, false},
        {"turned away, 25.7 s before", 0, 1'000, 1'000 + 25'700, true},
        {"an idle one dropped", 0, 6'000, 26'000, false},
        {"only forgotten ones dropped", 0, 26'000, 30'000, true},
    };
    for (const Case& c : cases) {
        UploadTally tally;
        for (std::size_t i = 0; i < n; ++i) tally.add(in_one_net(i), 1, at(c.fill_ms));
        tally.add(Key(other, "crowd"), 1, at(c.crowd_ms));
        // Room again: the table's tallies are forgotten by then, and dropping them marks nothing.
        const Key late(one, "late");
        ASSERT_TRUE(tally.add(late, 40, at(c.later_ms))) << c.name;
        tally.add(late, 2, at(c.later_ms + 100));
        const Counts want = c.claims_start ? Counts{42, 40, 0} : Counts{42, 40};
        EXPECT_EQ(tally.history(late, at(c.later_ms + 200)), want) << c.name;
    }
}

TEST(UploadTally, TheTestIdIsReadFromTheQuery) {
    using tachline::app::test_of;
    using Want = std::optional<std::string>;
    struct Case {
        std::optional<std::string_view> query;
        Want want;
    };
    const std::string longest(tachline::protocol::upload_test_id_max, 'a');
    const std::string with_longest = "id=" + longest;
    const std::string too_long = with_longest + "a";
    const Case cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"n=0.731", ""},
        {"n=0.731&id=k3j2h1a9x0qw", "k3j2h1a9x0qw"},
        {"id=A-b_c.d~9&n=1", "A-b_c.d~9"},
        {"id=ab%2Dc", "ab-c"},
        {with_longest, longest},
        {too_long, std::nullopt},
        {"id=", std::nullopt},
        {"id", std::nullopt},
        {"id=a+b", std::nullopt},
        {"id=a%2Fb", std::nullopt},
        {"id=%C3%A9", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(test_of(c.query), c.want) << c.query.value_or("(none)");
}

}  // namespace
