#pragma once

// The UDP measurement stream's datagrams, as the server and the terminal client both read and
// write them: a session is asked for over HTTP (udp_path), then each request datagram carries
// its token and is answered by one reply of exactly its length. All integers are big-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tachline::protocol::udp {

// ---- The session, over HTTP ------------------------------------------------------------
/// GET: a session token bound to the asking address, as JSON with the keys below; 503 with
/// {"error": unavailable_text} when the server has no UDP socket.
inline constexpr std::string_view udp_path = "/udp";
inline constexpr std::string_view token_key = "token";
inline constexpr std::string_view port_key = "port";
inline constexpr std::string_view expires_key = "expires_in_s";
inline constexpr std::string_view max_size_key = "max_size";
inline constexpr std::string_view max_pps_key = "max_pps";
inline constexpr std::string_view unavailable_text = "UDP is not available on this server";
/// A token is valid this long from its issue, seconds.
inline constexpr int token_lifetime_s = 600;
/// Live tokens per address (a new one replaces the oldest) and in all.
inline constexpr std::size_t tokens_per_address = 4;
inline constexpr std::size_t tokens_max = 4096;
/// The request rate a client may use, datagrams per second (the caps below leave room above it).
inline constexpr int max_pps = 1000;

// ---- Caps, token buckets -----------------------------------------------------------------
inline constexpr double address_pps = 1250;
inline constexpr double address_bytes_per_s = 1'600'000;
inline constexpr double address_burst = 250;
inline constexpr double total_pps = 20000;
inline constexpr double total_bytes_per_s = 25'000'000;

// ---- Layout ------------------------------------------------------------------------------
inline constexpr std::uint8_t magic[2] = {0x54, 0x4C};  // "TL"
inline constexpr std::uint8_t version = 1;
inline constexpr std::size_t token_bytes = 16;
/// A request's length, both ends included; a reply has its request's length.
inline constexpr std::size_t min_size = 32;
inline constexpr std::size_t max_size = 1472;
/// Reply types are the request's with this bit set.
inline constexpr std::uint8_t reply_bit = 0x80;

/// What a request asks: a probe is counted and answered; a tally asks the session's count
/// and is not counted itself.
enum class Kind : std::uint8_t { probe = 1, tally = 2 };

using Token = std::array<std::uint8_t, token_bytes>;

/// A request datagram's fields (the padding after them is zeros, and ignored).
struct Request {
    Kind kind = Kind::probe;
    Token token{};
    std::uint32_t sequence = 0;
    /// Microseconds on the client's monotonic clock.
    std::uint64_t client_send_us = 0;
};

/// A reply datagram's fields.
struct Reply {
    Kind kind = Kind::probe;
    std::uint32_t sequence = 0;
    std::uint64_t client_send_us = 0;
    /// Microseconds on the server's steady clock, any epoch.
    std::uint64_t server_receive_us = 0;
    /// Datagrams of the session received so far, the one answered included.
    std::uint32_t count = 0;
};

/// The request in `datagram`, or nothing when it is not one (length, magic, version, type).
std::optional<Request> parse_request(std::span<const std::uint8_t> datagram);
/// Writes `request` over all of `out`, zeros after the fields; false (nothing written) when
/// out's length is outside min_size..max_size.
bool write_request(const Request& request, std::span<std::uint8_t> out);

/// The reply in `datagram`, or nothing when it is not one.
std::optional<Reply> parse_reply(std::span<const std::uint8_t> datagram);
/// Writes `reply` over all of `out`, zeros after the fields; false when out is shorter than
/// min_size or longer than max_size.
bool write_reply(const Reply& reply, std::span<std::uint8_t> out);

/// 32 lowercase hex digits.
std::string token_hex(const Token& token);
/// The token that 32 hex digits (either case) spell, or nothing.
std::optional<Token> token_from_hex(std::string_view hex);

}  // namespace tachline::protocol::udp
