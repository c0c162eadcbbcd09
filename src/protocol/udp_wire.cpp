#include "protocol/udp_wire.hpp"

#include <algorithm>

namespace tachline::protocol::udp {
namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];
    return v;
}
std::uint64_t get64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

bool has_head(std::span<const std::uint8_t> d) {
    return d.size() >= min_size && d.size() <= max_size && d[0] == magic[0] && d[1] == magic[1] && d[2] == version;
}

void put_head(std::uint8_t* p, std::uint8_t type) {
    put16(p, static_cast<std::uint16_t>((magic[0] << 8) | magic[1]));
    p[2] = version;
    p[3] = type;
}

}  // namespace

std::optional<Request> parse_request(std::span<const std::uint8_t> d) {
    if (!has_head(d) || (d[3] != static_cast<std::uint8_t>(Kind::probe) && d[3] != static_cast<std::uint8_t>(Kind::tally)))
        return std::nullopt;
    Request r;
    r.kind = static_cast<Kind>(d[3]);
    std::copy_n(d.data() + 4, token_bytes, r.token.begin());
    r.sequence = get32(d.data() + 20);
    r.client_send_us = get64(d.data() + 24);
    return r;
}

bool write_request(const Request& r, std::span<std::uint8_t> out) {
    if (out.size() < min_size || out.size() > max_size) return false;
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    put_head(out.data(), static_cast<std::uint8_t>(r.kind));
    std::copy(r.token.begin(), r.token.end(), out.data() + 4);
    put32(out.data() + 20, r.sequence);
    put64(out.data() + 24, r.client_send_us);
    return true;
}

std::optional<Reply> parse_reply(std::span<const std::uint8_t> d) {
    const auto probe = static_cast<std::uint8_t>(reply_bit | static_cast<std::uint8_t>(Kind::probe));
    const auto tally = static_cast<std::uint8_t>(reply_bit | static_cast<std::uint8_t>(Kind::tally));
    if (!has_head(d) || (d[3] != probe && d[3] != tally)) return std::nullopt;
    Reply r;
    r.kind = static_cast<Kind>(d[3] & ~reply_bit);
    r.sequence = get32(d.data() + 4);
    r.client_send_us = get64(d.data() + 8);
    r.server_receive_us = get64(d.data() + 16);
    r.count = get32(d.data() + 24);
    return r;
}

bool write_reply(const Reply& r, std::span<std::uint8_t> out) {
    if (out.size() < min_size || out.size() > max_size) return false;
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    put_head(out.data(), static_cast<std::uint8_t>(reply_bit | static_cast<std::uint8_t>(r.kind)));
    put32(out.data() + 4, r.sequence);
    put64(out.data() + 8, r.client_send_us);
    put64(out.data() + 16, r.server_receive_us);
    put32(out.data() + 24, r.count);
    return true;
}

std::string token_hex(const Token& token) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * token_bytes);
    for (std::uint8_t b : token) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

std::optional<Token> token_from_hex(std::string_view hex) {
    if (hex.size() != 2 * token_bytes) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Token token{};
    for (std::size_t i = 0; i < token_bytes; ++i) {
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        token[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return token;
}

}  // namespace tachline::protocol::udp
