/*
 * Converts data channel OPEN messages between bytes and Open, and recognises an ACK. Parsing
 * rejects a message outright rather than repairing it, while write_open() checks only the two
 * lengths: its caller must supply valid UTF-8 if parse_open() is to accept the result.
 */
#include "server/webrtc/dcep.hpp"

#include <string_view>

#include "common/utf8.hpp"

namespace tachline::webrtc::dcep {

namespace {

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened before its shift: a plain uint8_t becomes a signed int, which a shift by 24
// could overflow.
std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool known(std::uint8_t channel_type) {
    switch (channel_type) {
        case 0x00: case 0x80: case 0x01: case 0x81: case 0x02: case 0x82: return true;
        default: return false;
    }
}

}  // namespace

std::optional<Open> parse_open(std::span<const std::uint8_t> message) {
    // The size is tested first, so the fixed offsets up to byte 11 can be read below.
    if (message.size() < open_header || message[0] != type_open || !known(message[1])) return std::nullopt;
    const std::size_t label_length = u16(&message[8]);
    const std::size_t protocol_length = u16(&message[10]);
    // Both lengths are 16 bits, so their sum cannot wrap; the message holds exactly the two.
    if (message.size() != open_header + label_length + protocol_length) return std::nullopt;
    // With a label of 4 bytes and a protocol of 3, the message has 19 bytes: the label starts at
    // 12, the protocol at 16.
    const auto text = [&](std::size_t at, std::size_t length) {
        return std::string(reinterpret_cast<const char*>(message.data()) + at, length);
    };
    Open open{.channel_type = static_cast<ChannelType>(message[1]),
              .priority = u16(&message[2]),
              .reliability = u32(&message[4]),
              .label = text(open_header, label_length),
              .protocol = text(open_header + label_length, protocol_length)};
    if (!utf8::is_valid(open.label) || !utf8::is_valid(open.protocol)) return std::nullopt;
    return open;
}

std::optional<std::vector<std::uint8_t>> write_open(const Open& open) {
    // A longer text would have its length cut to 16 bits by put16 and no longer match the bytes
    // that follow.
    if (open.label.size() > 0xffff || open.protocol.size() > 0xffff) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(open_header + open.label.size() + open.protocol.size());
    const auto put16 = [&](std::size_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    out.push_back(type_open);
    out.push_back(static_cast<std::uint8_t>(open.channel_type));
    put16(open.priority);
    // High half first: 0x00012345 goes out as 00 01 23 45.
    put16(open.reliability >> 16);
    put16(open.reliability & 0xffff);
    put16(open.label.size());
    put16(open.protocol.size());
    out.insert(out.end(), open.label.begin(), open.label.end());
    out.insert(out.end(), open.protocol.begin(), open.protocol.end());
    return out;
}

bool is_ack(std::span<const std::uint8_t> message) { return message.size() == 1 && message[0] == type_ack; }

}  // namespace tachline::webrtc::dcep
