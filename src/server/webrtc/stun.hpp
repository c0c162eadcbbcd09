#pragma once

// The ICE connectivity checks an ICE-lite end answers: STUN Binding requests with short-term
// credentials (USERNAME, MESSAGE-INTEGRITY over HMAC-SHA1, FINGERPRINT), and their success
// responses with XOR-MAPPED-ADDRESS. Nothing else of STUN is read or written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

namespace tachline::webrtc::stun {

inline constexpr std::uint32_t magic_cookie = 0x2112A442;
inline constexpr std::uint32_t fingerprint_xor = 0x5354554e;
inline constexpr std::size_t header_size = 20;
inline constexpr std::uint16_t binding_request = 0x0001;
inline constexpr std::uint16_t binding_success = 0x0101;

enum Attribute : std::uint16_t {
    mapped_address = 0x0001,
    username = 0x0006,
    message_integrity = 0x0008,
    xor_mapped_address = 0x0020,
    priority = 0x0024,
    use_candidate = 0x0025,
    fingerprint = 0x8028,
    ice_controlled = 0x8029,
    ice_controlling = 0x802A,
};

using TransactionId = std::array<std::uint8_t, 12>;

/// A well-formed STUN message's parts that a check needs; views into the datagram.
struct Message {
    std::uint16_t type = 0;
    TransactionId transaction{};
    std::optional<std::string_view> username;
    bool use_candidate = false;
    /// Offset of the MESSAGE-INTEGRITY attribute's header, and of FINGERPRINT's; none when absent.
    std::optional<std::size_t> integrity_at, fingerprint_at;
};

/// The message in `datagram`: a header with the magic cookie whose length matches the datagram,
/// attributes that fill it exactly, FINGERPRINT (when present) last and MESSAGE-INTEGRITY only
/// followed by FINGERPRINT; none otherwise.
std::optional<Message> parse(std::span<const std::uint8_t> datagram);

/// Whether the message's MESSAGE-INTEGRITY is the HMAC-SHA1 under `key` of what precedes it.
bool integrity_valid(std::span<const std::uint8_t> datagram, const Message& message, std::string_view key);
/// Whether the message's FINGERPRINT is the CRC-32 of what precedes it, xor fingerprint_xor.
bool fingerprint_valid(std::span<const std::uint8_t> datagram, const Message& message);

/// CRC-32 (ISO-HDLC, as zlib's).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

/// The success response to `transaction` telling the checker its address, signed under `key`
/// with MESSAGE-INTEGRITY then FINGERPRINT, written to the front of `out`: its length, or none
/// when `out` has no room (64 bytes for IPv4, 76 for IPv6).
std::optional<std::size_t> write_binding_success(const TransactionId& transaction,
                                                 const boost::asio::ip::udp::endpoint& mapped, std::string_view key,
                                                 std::span<std::uint8_t> out);

/// The XOR-MAPPED-ADDRESS of a message (for tests and the fuzz target); none when absent or malformed.
std::optional<boost::asio::ip::udp::endpoint> xor_mapped(std::span<const std::uint8_t> datagram);

}  // namespace tachline::webrtc::stun
