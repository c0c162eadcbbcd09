#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace tachline {

/// Dotted-decimal text of an IPv4 address given in network byte order.
std::string ipv4_text(const std::array<std::uint8_t, 4>& bytes);

/// RFC 5952 text of an IPv6 address: lower-case hex, no leading zeros, the first longest
/// run of two or more zero groups as "::", IPv4-mapped addresses as ::ffff:a.b.c.d.
std::string ipv6_text(const std::array<std::uint8_t, 16>& bytes);

/// "a.b.c.d:port" for IPv4 and IPv4-mapped addresses, "[v6%scope]:port" for every other one,
/// the "%scope" only when the scope id is not 0: "[::]:3000", "[fe80::1%3]:52311".
std::string socket_address_text(const boost::asio::ip::tcp::endpoint& address);

}  // namespace tachline
