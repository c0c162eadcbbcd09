#pragma once

// The data channel establishment messages (RFC 8832) and the payload protocol identifiers of
// data channel messages (RFC 8831): pure codecs, no SCTP.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tachline::webrtc::dcep {

/// Payload protocol identifiers, as SCTP carries them (host order here).
inline constexpr std::uint32_t ppid_control = 50;
inline constexpr std::uint32_t ppid_string = 51;
inline constexpr std::uint32_t ppid_binary = 53;
inline constexpr std::uint32_t ppid_string_empty = 56;
inline constexpr std::uint32_t ppid_binary_empty = 57;

/// Message types (the first byte).
inline constexpr std::uint8_t type_ack = 0x02;
inline constexpr std::uint8_t type_open = 0x03;
/// An OPEN's fixed part: type, channel type, priority, reliability, label and protocol lengths.
inline constexpr std::size_t open_header = 12;

/// The channel types an OPEN may name.
enum class ChannelType : std::uint8_t {
    reliable = 0x00,
    reliable_unordered = 0x80,
    partial_rexmit = 0x01,
    partial_rexmit_unordered = 0x81,
    partial_timed = 0x02,
    partial_timed_unordered = 0x82,
};

/// A DATA_CHANNEL_OPEN's fields.
struct Open {
    ChannelType channel_type = ChannelType::reliable;
    std::uint16_t priority = 0;
    std::uint32_t reliability = 0;
    std::string label;
    std::string protocol;

    bool operator==(const Open&) const = default;
};

/// The OPEN in `message`, or nothing when it is not exactly one: type, known channel type,
/// lengths that match the message's, label and protocol in UTF-8.
std::optional<Open> parse_open(std::span<const std::uint8_t> message);
/// `open` as a message; nothing when the label or protocol is longer than 65,535 bytes.
std::optional<std::vector<std::uint8_t>> write_open(const Open& open);
/// True when `message` is a DATA_CHANNEL_ACK (one byte, 0x02).
bool is_ack(std::span<const std::uint8_t> message);
/// The DATA_CHANNEL_ACK message.
inline constexpr std::uint8_t ack[1] = {type_ack};

}  // namespace tachline::webrtc::dcep
