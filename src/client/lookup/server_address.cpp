#include "client/lookup/server_address.hpp"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address_v6.hpp>

namespace tachline::client {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

/// A decimal port 1-65535, or 0 when the text is not one.
std::uint16_t port_number(std::string_view text) {
    if (text.empty() || text.size() > 5) return 0;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

/// A bare IPv6 literal whose last group reads as a port: "[address]:port", the form that
/// means that, or empty.
std::string port_hint(const std::string& host) {
    const std::size_t colon = host.rfind(':');
    const std::string_view last = std::string_view(host).substr(colon + 1);
    if (last.empty() || port_number(last) == 0 || host.find('%') != std::string::npos) return "";
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(host.substr(0, colon), ec);
    // Appended in order: GCC 12 takes a literal put before a temporary string for an overlapping copy (-Wrestrict).
    return ec ? "" : std::string("[").append(host, 0, colon).append("]:").append(last);
}

/// "%25" of a URL's zone as the "%" it stands for.
std::string decode_zone(std::string_view text) {
    std::string host(text);
    if (const std::size_t at = host.find("%25"); at != std::string::npos) host.erase(at + 1, 2);
    return host;
}

}  // namespace

std::string ServerAddress::authority() const {
    // A zone means something only on this machine: the Host header goes without it.
    const bool v6 = host.find(':') != std::string::npos;
    // Appended in order: GCC 12 takes a literal put before a temporary string for an overlapping copy (-Wrestrict).
    std::string text = v6 ? std::string("[").append(host, 0, host.find('%')).append("]") : host;
    return text.append(":").append(std::to_string(port));
}

std::string ServerAddress::url() const {
    const std::size_t zone = host.find('%');
    if (zone == std::string::npos) return "http://" + authority() + "/";
    return "http://[" + host.substr(0, zone) + "%25" + host.substr(zone + 1) + "]:" + std::to_string(port) + "/";
}

std::variant<ServerAddress, std::string> parse_server_address(std::string_view text) {
    std::string quoted = "\"";
    quoted.append(text).append("\"");
    std::string_view rest = text;
    if (starts_with_nocase(rest, "https://")) {
        return quoted + ": https is not supported, the server speaks plain HTTP (use http://)";
    }
    if (starts_with_nocase(rest, "http://")) {
        rest.remove_prefix(7);
        // The server answers from its root whatever path the page was loaded from.
        rest = rest.substr(0, rest.find_first_of("/?#"));
    } else if (rest.find("://") != std::string_view::npos) {
        return quoted + ": only http:// addresses are supported";
    }
    ServerAddress address;
    std::string_view port_text;
    bool has_port = false;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return quoted + ": the IPv6 address lacks its closing ']'";
        address.host = decode_zone(rest.substr(1, close - 1));
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return quoted + ": expected ':' and a port after ']'";
            port_text = after.substr(1);
            has_port = true;
        }
        if (address.host.find(':') == std::string::npos) return quoted + ": brackets are for IPv6 addresses";
    } else if (std::count(rest.begin(), rest.end(), ':') > 1) {
        address.host = std::string(rest);  // a bare IPv6 literal: no port in it
        address.port_hint = port_hint(address.host);
    } else {
        const std::size_t colon = rest.find(':');
        address.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = rest.substr(colon + 1);
            has_port = true;
        }
    }
    if (address.host.empty()) return quoted + ": no host name or address";
    if (address.host.find_first_of(" \t\r\n/\\@") != std::string::npos) return quoted + ": not a host name or address";
    if (has_port) {
        address.port_given = true;
        address.port = port_number(port_text);
        if (address.port == 0) return quoted + ": the port must be a number from 1 to 65535";
    }
    return address;
}

}  // namespace tachline::client
