#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "protocol/udp_wire.hpp"
#include "server/udp/datagram.hpp"
#include "server/udp/token_store.hpp"

namespace tachline::udp {

namespace net = boost::asio;

/// Another protocol on the same socket, told apart by a datagram's first byte: it is handed
/// those datagrams, and ticked, on the responder's thread.
class DatagramHandler {
public:
    /// Sends one datagram at once; false when the socket would not take it.
    using Send = std::function<bool(std::span<const std::uint8_t>, const net::ip::udp::endpoint&)>;
    virtual ~DatagramHandler() = default;
    /// Whether datagrams of this first byte are the handler's.
    virtual bool takes(std::uint8_t first_byte) const = 0;
    /// Called once, before any datagram, with what sends on the socket.
    virtual void attach(Send send) = 0;
    virtual void receive(std::span<const std::uint8_t> datagram, const net::ip::udp::endpoint& from,
                         std::chrono::steady_clock::time_point now) = 0;
    /// Every tick_interval while active(), less often otherwise.
    virtual void tick(std::chrono::steady_clock::time_point now) = 0;
    virtual bool active() const = 0;
};

/// How often an active handler is ticked, and an idle one.
inline constexpr std::chrono::milliseconds tick_interval{10};
inline constexpr std::chrono::milliseconds idle_tick_interval{100};

/// The server's UDP socket and its receive loop, on an event loop and thread of their own,
/// so that a flood of datagrams never delays an accept or a connection.
class Responder {
public:
    /// Binds [::]:port dual-stack (0.0.0.0:port where the system has no IPv6, or when `v4_only`)
    /// and starts answering; none, with the error in `failure`, when the socket cannot be bound.
    /// Datagrams that `handler` takes (when given) go to it instead.
    static std::unique_ptr<Responder> start(std::uint16_t port, bool v4_only, TokenStore& store,
                                            boost::system::error_code& failure, DatagramHandler* handler = nullptr);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    const Counters& counters() const { return counters_; }
    std::uint16_t port() const { return port_; }

private:
    explicit Responder(TokenStore& store);
    boost::system::error_code bind(const net::ip::udp::endpoint& address);
    net::awaitable<void> receive_loop();
    net::awaitable<void> tick_loop();

    TokenStore& store_;
    DatagramHandler* handler_ = nullptr;
    Counters counters_;
    std::uint16_t port_ = 0;
    /// Room for the longest UDP datagram, so that none is ever cut short: a longer request
    /// shows as too long, and no system reports a truncated one as an error of the receive.
    std::array<std::uint8_t, 65536> in_{};
    std::array<std::uint8_t, protocol::udp::max_size + 1> out_{};
    net::io_context context_{1};
    net::ip::udp::socket socket_{context_};
    std::thread thread_;
};

/// The port GET /udp names: set once the responder is up; none while there is no UDP socket.
void set_service_port(std::optional<std::uint16_t> port);
std::optional<std::uint16_t> service_port();

}  // namespace tachline::udp
