/*
 * Builds address text from raw bytes in network order, keeping no state between calls. An endpoint
 * goes to the dotted or the hex formatter by its family, and the port is appended last. The hex
 * formatter passes mapped addresses on to the dotted one, a branch the endpoint path never reaches
 * because it handles them first.
 */
#include "server/http/address_text.hpp"

#include <algorithm>

namespace tachline {

std::string ipv4_text(const std::array<std::uint8_t, 4>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) text += '.';
        // The byte is promoted to int, so 10 gives "10" and not a control character.
        text += std::to_string(bytes[i]);
    }
    return text;
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& bytes) {
    const bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                        bytes[10] == 0xff && bytes[11] == 0xff;
    if (mapped) return "::ffff:" + ipv4_text({bytes[12], bytes[13], bytes[14], bytes[15]});

    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];

    // The first longest run of at least two zero groups becomes "::".
    std::size_t best_start = groups.size(), best_length = 1;
    // No step in the header: the body moves i past a whole run, so each run is measured once.
    for (std::size_t i = 0; i < groups.size();) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < groups.size() && groups[end] == 0) ++end;
        // Strictly greater keeps the earlier of two equal runs. With no run of two, best_start
        // stays 8, an index the output loop never reaches.
        if (end - i > best_length) {
            best_start = i;
            best_length = end - i;
        }
        i = end;
    }

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i == best_start) {
            text += "::";
            // The loop's own ++i adds the last step: for ::1 the run is 7 long, i becomes 6, then
            // 7.
            i += best_length - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') text += ':';
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (groups[i] >> shift) & 0xf;
            // Skips leading zeros but keeps the last digit: 0x0db8 gives "db8", 0 gives "0".
            if (digit != 0 || started || shift == 0) {
                text += digits[digit];
                started = true;
            }
        }
    }
    return text;
}

std::string socket_address_text(const boost::asio::ip::tcp::endpoint& address) {
    std::string port = ":";
    port += std::to_string(address.port());
    const boost::asio::ip::address ip = address.address();
    if (ip.is_v4()) return ipv4_text(ip.to_v4().to_bytes()) + port;
    const boost::asio::ip::address_v6 v6 = ip.to_v6();
    const boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    // IPv4 clients reach the dual-stack listener as ::ffff:a.b.c.d and are shown as plain IPv4.
    if (v6.is_v4_mapped()) return ipv4_text({bytes[12], bytes[13], bytes[14], bytes[15]}) + port;
    // Brackets keep the address's colons apart from the port's.
    std::string text = "[";
    text += ipv6_text(bytes);
    if (v6.scope_id() != 0) {
        text += '%';
        text += std::to_string(v6.scope_id());
    }
    text += ']';
    return text + port;
}

}  // namespace tachline
