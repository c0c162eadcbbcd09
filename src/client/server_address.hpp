#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tachline::client {

/// The port a server address without one means.
inline constexpr std::uint16_t default_port = 3000;

/// Where a Tachline server listens.
struct ServerAddress {
    /// Host name or address literal, IPv6 without brackets.
    std::string host;
    std::uint16_t port = default_port;
    /// The Host header value: host:port, an IPv6 literal in brackets.
    std::string authority() const;
    /// http://authority/, the server's name in messages and output.
    std::string url() const;
};

/// Reads host, host:port, [v6]:port, a bare IPv6 literal or http://host:port/; the text
/// is the error message when the form is not one of these.
std::variant<ServerAddress, std::string> parse_server_address(std::string_view text);

}  // namespace tachline::client
