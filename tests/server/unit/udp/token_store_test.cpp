/*
 * Drives the token store and the datagram answering built on it with made-up times, so lifetimes,
 * bursts and refills come out as exact numbers without waiting. A token is added for an address,
 * then datagrams are admitted against it; the verdict depends on the token, the sender, the size
 * and the instant. The answer tests go through the same store with whole datagrams and check the
 * reply's bytes and the counters. Each test makes its own store, as budgets and counts carry over
 * between calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/udp_wire.hpp"
#include "server/udp/datagram.hpp"
#include "server/udp/token_store.hpp"

namespace {

namespace wire = tachline::protocol::udp;
using tachline::udp::Counters;
using tachline::udp::Token;
using tachline::udp::TokenStore;
using Verdict = TokenStore::Verdict;
namespace ip = boost::asio::ip;
using namespace std::chrono_literals;

const ip::address one = ip::make_address("10.0.0.1");
const ip::address other = ip::make_address("10.0.0.2");

// Offsets from a fixed instant 1,000,000 s into the clock. The answer test relies on that base:
// at(5ms) must come out as 1,000,000,005,000 microseconds in the reply.
TokenStore::Clock::time_point at(std::chrono::milliseconds t) { return TokenStore::Clock::time_point(1'000'000s + t); }

/// The i-th of distinct tokens.
Token token(std::uint32_t i) {
    // The index goes into the first four bytes, lowest first, so different indices never give
    // equal tokens. The last byte is set so that token(0) is not all zeros.
    Token t{};
    for (int b = 0; b < 4; ++b) t[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
    t[15] = 0x5A;
    return t;
}

/// The i-th address of 10.1.0.0/16.
ip::address address(std::uint32_t i) {
    return ip::address_v4(0x0A010000u + i);
}

// Admits one probe and keeps the verdict alone. An accepted probe uses up budget and raises the
// token's count, so the order of calls within a test matters.
Verdict probe(TokenStore& store, const Token& t, const ip::address& from, std::chrono::milliseconds when,
              std::size_t bytes = 64) {
    return store.admit(t, from, wire::Kind::probe, bytes, at(when)).verdict;
}

TEST(TokenStore, ATokenIsLiveForItsAddressOnlyAndUntilItsLifetimeEnds) {
    TokenStore store;
    store.add(token(1), one, at(0ms));
    EXPECT_EQ(probe(store, token(1), one, 0ms), Verdict::accepted);
    EXPECT_EQ(probe(store, token(1), other, 1ms), Verdict::unknown_token);
    EXPECT_EQ(probe(store, token(2), one, 2ms), Verdict::unknown_token);
    // An IPv4-mapped IPv6 address is the same IPv4 address, both when issued and when asked.
    EXPECT_EQ(probe(store, token(1), ip::make_address("::ffff:10.0.0.1"), 3ms), Verdict::accepted);
    store.add(token(3), ip::make_address("::ffff:10.0.0.2"), at(0ms));
    EXPECT_EQ(probe(store, token(3), other, 4ms), Verdict::accepted);
    // The lifetime is 600,000 ms from issue with the end excluded, and the uses before it don't
    // extend it.
    EXPECT_EQ(probe(store, token(1), one, 599'999ms), Verdict::accepted);
    EXPECT_EQ(probe(store, token(1), one, 600'000ms), Verdict::unknown_token);
    // Expired tokens go when the next is issued.
    store.add(token(4), one, at(600'001ms));
    // Tokens 1 and 3 were both issued at 0 ms and are past their end at 600,001 ms, which leaves
    // token 4 alone.
    EXPECT_EQ(store.size(), 1u);
}

TEST(TokenStore, AFifthTokenOfAnAddressReplacesItsOldest) {
    TokenStore store;
    // Issued one millisecond apart, so token 0 is plainly the oldest; four remain.
    for (std::uint32_t i = 0; i < 5; ++i)
        store.add(token(i), one, at(std::chrono::milliseconds(i)));
    EXPECT_EQ(probe(store, token(0), one, 10ms), Verdict::unknown_token);
    for (std::uint32_t i = 1; i < 5; ++i)
        EXPECT_EQ(probe(store, token(i), one, 10ms), Verdict::accepted) << i;
    EXPECT_EQ(store.size(), 4u);
}

TEST(TokenStore, AFullStoreDropsItsOldestToken) {
    TokenStore store;
    // Each token gets its own address, so the limit of four per address never applies and only the
    // store's own limit of 4096 can push one out.
    for (std::uint32_t i = 0; i < 4096u; ++i) store.add(token(i), address(i), at(0ms));
    store.add(token(4096u), address(4096u), at(1ms));
    EXPECT_EQ(store.size(), 4096u);
    EXPECT_EQ(probe(store, token(0), address(0), 2ms), Verdict::unknown_token);
    EXPECT_EQ(probe(store, token(1), address(1), 2ms), Verdict::accepted);
    EXPECT_EQ(probe(store, token(4096u), address(4096u), 2ms), Verdict::accepted);
}

TEST(TokenStore, ProbesAreCountedAndTalliesAreNot) {
    TokenStore store;
    store.add(token(1), one, at(0ms));
    for (std::uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(store.admit(token(1), one, wire::Kind::probe, 64, at(0ms)).count, i);
    // A tally reports the count as it stands, 3, and the probe after it gets 4.
    EXPECT_EQ(store.admit(token(1), one, wire::Kind::tally, 64, at(0ms)).count, 3u);
    EXPECT_EQ(store.admit(token(1), one, wire::Kind::probe, 64, at(0ms)).count, 4u);
}

/// Accepted datagrams of `bytes` each, sent `count` at one instant.
int accepted_at_once(TokenStore& store, const Token& t, const ip::address& from, int count, std::size_t bytes,
                     std::chrono::milliseconds when) {
    int accepted = 0;
    // Adds the comparison's bool as 0 or 1. No time passes inside the loop, so nothing is refilled
    // between the datagrams.
    for (int i = 0; i < count; ++i) accepted += probe(store, t, from, when, bytes) == Verdict::accepted;
    return accepted;
}

TEST(TokenStore, AnAddressGetsItsBurstThenItsRateAndOthersStayUntouched) {
    TokenStore store;
    store.add(token(1), one, at(0ms));
    store.add(token(2), other, at(0ms));
    // The first call drains the burst of 250. The refill of 125 in 100 ms means 1,250 a second,
    // and so the burst is 0.2 s of that rate. At 32 bytes the byte cap stays out of play.
    EXPECT_EQ(accepted_at_once(store, token(1), one, 1000, 32, 0ms), 250);
    // 100 ms refill 125 datagrams.
    EXPECT_EQ(accepted_at_once(store, token(1), one, 1000, 32, 100ms), 125);
    EXPECT_EQ(accepted_at_once(store, token(2), other, 50, 32, 100ms), 50);
    // The byte cap: 0.2 s of 1.6 MB/s is 217 datagrams of 1472 bytes, below the datagram burst.
    store.add(token(3), address(3), at(0ms));
    // 0.2 s of 1.6 MB/s is 320,000 bytes, and 320,000 / 1472 = 217.4, so the 218th no longer fits.
    EXPECT_EQ(accepted_at_once(store, token(3), address(3), 1000, 1472, 0ms), 217);
}

TEST(TokenStore, TheServerAsAWholeHasItsCap) {
    TokenStore store;
    const int addresses = 40;
    // Forty addresses offer 250 each, 10,000 in all, and none exceeds its own burst. What stops
    // them is the shared cap of 4,000, used up after sixteen addresses' worth.
    for (int i = 0; i < addresses; ++i) store.add(token(static_cast<std::uint32_t>(i)), address(static_cast<std::uint32_t>(i)), at(0ms));
    int accepted = 0;
    for (int i = 0; i < addresses; ++i)
        accepted += accepted_at_once(store, token(static_cast<std::uint32_t>(i)), address(static_cast<std::uint32_t>(i)), 250, 32, 0ms);
    EXPECT_EQ(accepted, 4000);  // 0.2 s of 20,000 a second
}

/// A well-formed request of the given length.
std::vector<std::uint8_t> request(const Token& t, wire::Kind kind, std::size_t size, std::uint32_t sequence = 7) {
    // The buffer's size is the request's length; the bytes after the written fields stay zero.
    std::vector<std::uint8_t> d(size);
    wire::write_request({kind, t, sequence, 123456}, d);
    return d;
}

TEST(Answer, TheReplyHasTheRequestsLengthAndEchoesItsFields) {
    TokenStore store;
    Counters counters;
    store.add(token(1), one, at(0ms));
    // One byte more than the longest reply, so that a reply longer than its request would show in
    // the returned length.
    std::vector<std::uint8_t> out(wire::max_size + 1);
    for (const std::size_t size : {wire::min_size, std::size_t{172}, wire::max_size}) {
        for (const wire::Kind kind : {wire::Kind::probe, wire::Kind::tally}) {
            const auto in = request(token(1), kind, size);
            const auto n = tachline::udp::answer(in, one, out, store, counters, at(5ms));
            ASSERT_EQ(n, size);
            const auto reply = wire::parse_reply(std::span(out.data(), *n)).value();
            EXPECT_EQ(reply.kind, kind);
            EXPECT_EQ(reply.sequence, 7u);
            EXPECT_EQ(reply.client_send_us, 123456u);
            // The receive time is the instant passed to answer, 1,000,000 s + 5 ms, in
            // microseconds.
            EXPECT_EQ(reply.server_receive_us, 1'000'000'005'000u);
        }
    }
    // Three sizes times two kinds.
    EXPECT_EQ(counters.received, 6u);
    EXPECT_EQ(counters.malformed + counters.unknown_token + counters.over_cap, 0u);
}

TEST(Answer, EverythingElseIsDroppedAndCounted) {
    TokenStore store;
    Counters counters;
    store.add(token(1), one, at(0ms));
    std::vector<std::uint8_t> out(wire::max_size + 1);
    auto bad_magic = request(token(1), wire::Kind::probe, 64);
    bad_magic[0] = 'X';
    auto too_long = request(token(1), wire::Kind::probe, wire::max_size);
    too_long.push_back(0);
    // In turn: nothing at all, 31 zero bytes, a wrong first byte, and one byte over the maximum.
    for (const auto& d : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(31), bad_magic, too_long})
        EXPECT_FALSE(tachline::udp::answer(d, one, out, store, counters, at(1ms)));
    EXPECT_EQ(counters.malformed, 4u);
    EXPECT_FALSE(tachline::udp::answer(request(token(2), wire::Kind::probe, 64), one, out, store, counters, at(1ms)));
    // The token is live but was issued to another address, which counts as unknown just like a
    // token never issued.
    EXPECT_FALSE(tachline::udp::answer(request(token(1), wire::Kind::probe, 64), other, out, store, counters, at(1ms)));
    EXPECT_EQ(counters.unknown_token, 2u);
    int answered = 0;
    for (int i = 0; i < 300; ++i)
        answered += tachline::udp::answer(request(token(1), wire::Kind::probe, 64), one, out, store, counters, at(1ms)).has_value();
    // Exactly the burst of 250, at the same instant as the six refusals above: a refused datagram
    // has spent none of the address's budget.
    EXPECT_EQ(answered, 250);
    EXPECT_EQ(counters.over_cap, 50u);
    // 4 malformed, 2 with an unknown token and 300 in the loop: received counts refused datagrams
    // too.
    EXPECT_EQ(counters.received, 306u);
}

}  // namespace
