#include "server/http/websocket_key.hpp"

#include <algorithm>
#include <optional>

namespace tachline::http {

namespace {

/// A standard base64 character's six bits; none for any other character, '=' included.
std::optional<unsigned> base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
    if (c == '+') return 62u;
    if (c == '/') return 63u;
    return std::nullopt;
}

}  // namespace

bool is_valid_websocket_key(std::string_view key) {
    // 16 bytes are 128 bits: 22 characters carry 132, so the last one's low four bits are padding.
    constexpr std::size_t significant = 22;
    if (key.size() != significant + 2 || !key.ends_with("==")) return false;
    const std::string_view digits = key.substr(0, significant);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return base64_value(c).has_value(); })) return false;
    return (*base64_value(digits.back()) & 0x0f) == 0;
}

}  // namespace tachline::http
