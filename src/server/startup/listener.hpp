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
    /// Listener registered with the runtime: dual-stack, or IPv4 alone where the system has no IPv6.
    net::ip::tcp::acceptor acceptor;
    /// The address of the successful attempt: [::]:port, or 0.0.0.0:port for the IPv4 listener.
    net::ip::tcp::endpoint address;
};

/// Opens one listener on the address: dual-stack for [::], IPv4 alone for 0.0.0.0; or reports
/// the failing step's error.
boost::system::error_code open_listener(net::ip::tcp::acceptor& acceptor, const net::ip::tcp::endpoint& address);

/// Takes the first free port of the protocol's range (3000-3009), printing each attempt; where the
/// system cannot make IPv6 sockets at all, each attempt takes the port on IPv4 alone. Ends the
/// process with status 1 when all ten fail.
BoundListener bind_with_port_fallback(net::io_context& context);

/// The ports tried, as the banner and the all-taken error name them: "3000-3009".
std::string port_range_text();

/// The line that tells the user where the server listens, with the address families it takes.
std::string server_ready_text(const net::ip::tcp::endpoint& address);

/// The line after the ready line when the UDP socket could not take the listener's port.
std::string udp_unbound_text(std::uint16_t port, const boost::system::error_code& failure);

/// Prints the line that tells the user where the server listens.
void print_server_ready(const net::ip::tcp::endpoint& address);

}  // namespace tachline::startup
