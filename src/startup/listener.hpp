#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tachline::startup {

namespace net = boost::asio;

/// Pending-connection queue length of the listener.
inline constexpr int listen_backlog = 128;

/// The listening socket and the address it was bound to.
struct BoundListener {
    /// Dual-stack listener registered with the runtime.
    net::ip::tcp::acceptor acceptor;
    /// The address of the successful attempt, [::]:port.
    net::ip::tcp::endpoint address;
};

/// Opens one dual-stack listener on [::]:port, or reports the failing step's error.
boost::system::error_code open_listener(net::ip::tcp::acceptor& acceptor, std::uint16_t port);

/// Takes the first free port of the protocol's range (3000-3009), printing each attempt; ends the process
/// with status 1 when all ten fail.
BoundListener bind_with_port_fallback(net::io_context& context);

/// The ports tried, as the banner and the all-taken error name them: "3000-3009".
std::string port_range_text();

/// Prints the line that tells the user where the server listens.
void print_server_ready(const net::ip::tcp::endpoint& address);

}  // namespace tachline::startup
