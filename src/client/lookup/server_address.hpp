#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/protocol.hpp"

namespace tachline::client {

/// The port a server address without one means.
inline constexpr std::uint16_t default_port = protocol::port_first;

/// Where a Tachline server listens.
struct ServerAddress {
    /// Host name or address literal, IPv6 without brackets.
    std::string host;
    std::uint16_t port = default_port;
    /// Whether the text named the port: only a port left unnamed may move to the next ones
    /// of the server's range when it refuses.
    bool port_given = false;
    /// For a bare IPv6 literal whose last group looks like a port ("::1:3000"): the form
    /// that means a port ("[::1]:3000"), for the hint in a connection error; else empty.
    std::string port_hint;
    /// The Host header value: host:port, an IPv6 literal in brackets without its zone.
    std::string authority() const;
    /// http://host:port/, the server's name in messages and output (a zone as "%25").
    std::string url() const;
};

/// Reads host, host:port, [v6]:port, a bare IPv6 literal or http://host:port/ (a zone
/// written "%25" or "%" in brackets, "%" in a bare literal); the text
/// is the error message when the form is not one of these.
std::variant<ServerAddress, std::string> parse_server_address(std::string_view text);

}  // namespace tachline::client
