#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "protocol/udp_wire.hpp"
#include "server/udp/token_store.hpp"

namespace tachline::udp {

namespace net = boost::asio;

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

/// The server's UDP socket and its receive loop, on an event loop and thread of their own,
/// so that a flood of datagrams never delays an accept or a connection.
class Responder {
public:
    /// Binds [::]:port dual-stack (0.0.0.0:port where the system has no IPv6, or when `v4_only`)
    /// and starts answering; none, with the error in `failure`, when the socket cannot be bound.
    static std::unique_ptr<Responder> start(std::uint16_t port, bool v4_only, TokenStore& store,
                                            boost::system::error_code& failure);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    const Counters& counters() const { return counters_; }
    std::uint16_t port() const { return port_; }

private:
    explicit Responder(TokenStore& store);
    boost::system::error_code bind(const net::ip::udp::endpoint& address);
    net::awaitable<void> receive_loop();

    TokenStore& store_;
    Counters counters_;
    std::uint16_t port_ = 0;
    /// One byte past the longest request, so that a longer one shows as too long.
    std::array<std::uint8_t, protocol::udp::max_size + 1> in_{};
    std::array<std::uint8_t, protocol::udp::max_size + 1> out_{};
    net::io_context context_{1};
    net::ip::udp::socket socket_{context_};
    std::thread thread_;
};

/// The port GET /udp names: set once the responder is up; none while there is no UDP socket.
void set_service_port(std::optional<std::uint16_t> port);
std::optional<std::uint16_t> service_port();

}  // namespace tachline::udp
