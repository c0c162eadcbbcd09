#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "server/http/address_limit.hpp"

namespace {

using tachline::http::AddressLimit;
using tachline::http::ConnectionCaps;
using tachline::http::ConnectionSlot;
using boost::asio::ip::make_address;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// A limit with small caps and the leases it gave, at a clock the test moves.
class Limit {
public:
    explicit Limit(ConnectionCaps caps) : limit_(caps) {}

    /// Admits one more from the address; the address of the connection asked to close, if any.
    bool admit(const std::string& address) {
        AddressLimit::Admission admission = limit_.admit(make_address(address), io_.get_executor(), now);
        evicted = admission.evict;
        if (!admission.lease) return false;
        held.push_back(std::move(*admission.lease));
        return true;
    }
    /// The eviction asked for: its connection ends.
    void close_evicted() {
        for (auto at = held.begin(); at != held.end(); ++at) {
            if (&at->slot() == evicted.get()) {
                held.erase(at);
                break;
            }
        }
        evicted.reset();
    }
    std::string evicted_address() const { return evicted ? evicted->address.to_string() : ""; }

    AddressLimit limit_;
    boost::asio::io_context io_;
    Clock::time_point now = Clock::now();
    std::list<AddressLimit::Lease> held;
    /// The slot of the i-th connection still held.
    ConnectionSlot& slot(std::size_t i) { return std::next(held.begin(), static_cast<std::ptrdiff_t>(i))->slot(); }
    std::shared_ptr<ConnectionSlot> evicted;
};

ConnectionCaps caps(std::size_t per_address, std::size_t per_prefix, std::size_t total, std::size_t room) {
    return ConnectionCaps{.per_address = per_address, .per_prefix = per_prefix, .total = total, .room = room};
}

TEST(AddressLimit, EachAddressHoldsItsOwnPlacesAndGetsThemBack) {
    Limit limit(caps(3, 100, 100, 1));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(limit.admit("127.0.0.1"));
    EXPECT_FALSE(limit.admit("127.0.0.1"));
    // An IPv4-mapped address is the same IPv4 client.
    EXPECT_FALSE(limit.admit("::ffff:127.0.0.1"));
    EXPECT_EQ(limit.limit_.open(make_address("::ffff:127.0.0.1")), 3u);
    EXPECT_TRUE(limit.admit("127.0.0.2"));
    limit.held.erase(limit.held.begin());
    EXPECT_EQ(limit.limit_.open(make_address("127.0.0.1")), 2u);
    EXPECT_TRUE(limit.admit("::ffff:127.0.0.1"));
    limit.held.clear();
    EXPECT_EQ(limit.limit_.open(make_address("127.0.0.1")), 0u);
    EXPECT_EQ(limit.limit_.open_total(), 0u);
}

TEST(AddressLimit, TheAddressesOfOneSlash64ShareTheirCapAndIPv4AddressesDoNot) {
    struct Case {
        const char* first;
        const char* second;
        bool shared;
    };
    for (const Case& c : {Case{"fd00:1::1", "fd00:1::2:3:4", true}, Case{"fd00:1::1", "fd00:1:0:1::1", false},
                          Case{"10.0.0.1", "10.0.0.2", false}, Case{"::ffff:10.0.0.1", "::ffff:10.0.0.2", false}}) {
        Limit limit(caps(3, 4, 100, 1));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(limit.admit(c.first)) << c.first;
        EXPECT_TRUE(limit.admit(c.second)) << c.second;
        // Every connection is busy: the full /64 makes no room.
        for (auto& lease : limit.held) lease.slot().busy();
        EXPECT_EQ(limit.admit(c.second), !c.shared) << c.first << " and " << c.second;
        EXPECT_EQ(limit.evicted, nullptr);
    }
}

TEST(AddressLimit, AFullSlash64ClosesTheLongestIdleConnectionOfItsBusiestAddress) {
    Limit limit(caps(3, 5, 100, 1));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(limit.admit("fd00:1::a"));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(limit.admit("fd00:1::b"));
    // fd00:1::a: one busy, one idle since a while, one idle since longer; fd00:1::b idle longest.
    limit.slot(0).busy();
    limit.slot(1).idle_from(limit.now - 5s, tachline::http::idle_after);
    limit.slot(2).idle_from(limit.now - 9s, tachline::http::idle_after);
    limit.slot(3).idle_from(limit.now - 60s, tachline::http::idle_after);
    limit.slot(4).idle_from(limit.now - 60s, tachline::http::idle_after);

    EXPECT_TRUE(limit.admit("fd00:1::c"));
    EXPECT_EQ(limit.evicted.get(), &limit.slot(2));
    // The one asked to close no longer counts: the next asks for the next longest idle.
    EXPECT_TRUE(limit.admit("fd00:1::c"));
    EXPECT_EQ(limit.evicted.get(), &limit.slot(1));
}

TEST(AddressLimit, OnlyConnectionsIdleForTheirGraceAreClosedForAnother) {
    struct Case {
        const char* what;
        std::chrono::milliseconds idle_for;
        std::chrono::milliseconds grace;
        bool closed;
    };
    using tachline::http::idle_after;
    using tachline::http::quiet_probe_socket_after;
    for (const Case& c : {Case{"between two requests", 0ms, idle_after, false},
                          Case{"within the grace", idle_after - 1ms, idle_after, false},
                          Case{"past the grace", idle_after, idle_after, true},
                          Case{"a probe socket between probes", 6s, quiet_probe_socket_after, false},
                          Case{"a quiet probe socket", quiet_probe_socket_after, quiet_probe_socket_after, true}}) {
        Limit limit(caps(10, 10, 100, 1));
        ASSERT_TRUE(limit.admit("fd00:1::a"));
        limit.slot(0).idle_from(limit.now - c.idle_for, c.grace);
        for (int i = 0; i < 9; ++i) {
            ASSERT_TRUE(limit.admit("fd00:1::b"));
            limit.held.back().slot().busy();
        }
        EXPECT_EQ(limit.admit("fd00:1::c"), c.closed) << c.what;
        EXPECT_EQ(limit.evicted != nullptr, c.closed) << c.what;
    }
}

TEST(AddressLimit, NearTheTotalTheBusiestPrefixGivesUpItsIdleConnectionsBeforeAnyoneIsRefused) {
    Limit limit(caps(256, 1024, 10, 3));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(limit.admit("10.0.0.1"));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(limit.admit("fd00:1::" + std::to_string(i + 1)));
    EXPECT_EQ(limit.evicted, nullptr);
    limit.now += 2s;
    // At the room's edge each new one asks the busiest group, the /64 of five addresses, for room.
    ASSERT_TRUE(limit.admit("10.0.0.2"));
    ASSERT_NE(limit.evicted, nullptr);
    EXPECT_EQ(limit.evicted->prefix, make_address("fd00:1::"));
    limit.close_evicted();

    // With every other connection busy, the total is reached and the next is refused.
    for (auto& lease : limit.held) lease.slot().busy();
    ASSERT_TRUE(limit.admit("10.0.0.3"));
    ASSERT_TRUE(limit.admit("10.0.0.3"));
    limit.held.back().slot().busy();
    ASSERT_TRUE(limit.admit("10.0.0.3"));
    EXPECT_EQ(limit.limit_.open_total(), 10u);
    limit.held.back().slot().busy();
    EXPECT_FALSE(limit.admit("10.0.0.4"));
    EXPECT_EQ(limit.evicted, nullptr);

    // One idle again: the new one is let in while that one closes for it.
    limit.slot(0).idle_from(limit.now - 5s, tachline::http::idle_after);
    EXPECT_TRUE(limit.admit("10.0.0.4"));
    ASSERT_EQ(limit.evicted.get(), &limit.slot(0));
    EXPECT_EQ(limit.limit_.open_total(), 11u);
    // Found busy when asked, it counts again, and the next is refused.
    limit.slot(0).busy();
    limit.limit_.kept(*limit.evicted);
    limit.held.back().slot().busy();
    EXPECT_FALSE(limit.admit("10.0.0.5"));
    EXPECT_EQ(limit.evicted, nullptr);
}

// A burst of newcomers, each making an idle connection close for it, while none of those
// closes has finished yet: past the overshoot the next is told to ask again, and nobody more
// is asked to close, until the closes free their places.
TEST(AddressLimit, PastTheOvershootANewcomerWaitsForTheClosesAskedForAndAsksNobodyElse) {
    constexpr std::size_t total = 40;
    Limit limit(caps(256, 1024, total, 4));
    for (std::size_t i = 0; i < total; ++i) ASSERT_TRUE(limit.admit("10.0.0.1"));
    limit.now += 2s;
    std::vector<std::shared_ptr<ConnectionSlot>> closing;
    for (std::size_t i = 0; i < tachline::http::closing_overshoot; ++i) {
        ASSERT_TRUE(limit.admit("10.0.0.2")) << i;
        ASSERT_NE(limit.evicted, nullptr) << i;
        closing.push_back(limit.evicted);
    }
    EXPECT_EQ(limit.limit_.open_total(), total + tachline::http::closing_overshoot);
    AddressLimit::Admission waiting = limit.limit_.admit(make_address("10.0.0.3"), limit.io_.get_executor(), limit.now);
    EXPECT_FALSE(waiting.lease);
    EXPECT_TRUE(waiting.closing_in_flight);
    EXPECT_EQ(waiting.evict, nullptr);

    // One close done: the newcomer gets its place and asks the next idle one to close.
    limit.evicted = closing.front();
    limit.close_evicted();
    EXPECT_TRUE(limit.admit("10.0.0.3"));
    EXPECT_NE(limit.evicted, nullptr);
}

// The devices of one LAN testing at once: each with three tabs of the page (six download and
// six upload streams and a probe WebSocket each), or the terminal client at its most.
TEST(AddressLimit, ALansDevicesTestingAtOnceStayWithinTheCaps) {
    struct Case {
        const char* what;
        int devices;
        int per_device;
    };
    for (const Case& c : {Case{"three page tabs", 20, 3 * 13}, Case{"the client with 32 streams each way", 12, 66}}) {
        Limit limit(ConnectionCaps::for_descriptors(16384));
        for (int device = 1; device <= c.devices; ++device) {
            for (int i = 0; i < c.per_device; ++i) {
                ASSERT_TRUE(limit.admit("fd00:1::" + std::to_string(device))) << c.what << ", device " << device;
                limit.held.back().slot().busy();
            }
        }
        EXPECT_EQ(limit.evicted, nullptr) << c.what;
    }
}

TEST(AddressLimit, TheTotalLeavesTheReservedDescriptorsAndRoomForNewClients) {
    struct Case {
        std::optional<std::uint64_t> descriptors;
        std::size_t total;
        std::size_t room;
    };
    for (const Case& c : {Case{1100, 1036, 64}, Case{16384, 16320, 1020}, Case{std::nullopt, 16320, 1020},
                          Case{100, 50, 3}, Case{1, 1, 1}, Case{std::uint64_t{1} << 40, (1u << 20) - 64, ((1u << 20) - 64) / 16}}) {
        const ConnectionCaps derived = ConnectionCaps::for_descriptors(c.descriptors);
        EXPECT_EQ(derived.total, c.total) << c.descriptors.value_or(0);
        EXPECT_EQ(derived.room, c.room) << c.descriptors.value_or(0);
        EXPECT_EQ(derived.per_address, 256u);
        EXPECT_EQ(derived.per_prefix, 1024u);
    }
}

}  // namespace
