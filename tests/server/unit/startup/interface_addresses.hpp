#pragma once

// Interface addresses written as text in the tests, and their text for failure messages.

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "server/http/address_text.hpp"
#include "server/startup/interfaces.hpp"

namespace tachline::testing {

inline startup::InterfaceAddress v4(const char* text) { return boost::asio::ip::make_address_v4(text).to_bytes(); }
inline startup::InterfaceAddress v6(const char* text) { return boost::asio::ip::make_address_v6(text).to_bytes(); }

inline std::string address_text(const startup::InterfaceAddress& address) {
    if (const auto* bytes = std::get_if<std::array<std::uint8_t, 4>>(&address)) return ipv4_text(*bytes);
    return ipv6_text(std::get<std::array<std::uint8_t, 16>>(address));
}

}  // namespace tachline::testing
