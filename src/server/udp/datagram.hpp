#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <boost/asio/ip/address.hpp>

#include "server/udp/token_store.hpp"

namespace tachline::udp {

/// What the responder did with the datagrams it received.
struct Counters {
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> answered{0};
    /// Not a request: length, magic, version or type.
    std::atomic<std::uint64_t> malformed{0};
    /// A request whose token is unknown, expired or another address's.
    std::atomic<std::uint64_t> unknown_token{0};
    std::atomic<std::uint64_t> over_cap{0};
    /// Answers the socket would not take at once.
    std::atomic<std::uint64_t> send_failed{0};
};

/// The datagram path without the socket: the reply to `datagram` from `from`, written into
/// `out` (at least the datagram's length), of exactly the datagram's length; none when it is
/// dropped, counted in `counters` either way.
std::optional<std::size_t> answer(std::span<const std::uint8_t> datagram, const ip::address& from,
                                  std::span<std::uint8_t> out, TokenStore& store, Counters& counters,
                                  TokenStore::Clock::time_point now);

}  // namespace tachline::udp
