#pragma once

// The two session descriptions of a data channel to this server: the browser's offer, read
// for the little an ICE-lite, passive DTLS end needs, and the answer written back.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/address.hpp>

namespace tachline::webrtc::sdp {

using Fingerprint = std::array<std::uint8_t, 32>;

/// What the offer says of its one data channel section.
struct Offer {
    std::string mid;
    std::string ice_ufrag;
    std::string ice_pwd;
    /// SHA-256 of the browser's DTLS certificate.
    Fingerprint fingerprint{};
    std::uint16_t sctp_port = 5000;
};

/// Why an offer is refused: one sentence for the 400 answer.
struct Refusal {
    std::string text;
};

/// The offer in `text` (lines ending in CRLF or LF), or why it cannot be answered: no
/// m=application section of UDP/DTLS/SCTP webrtc-datachannel, another section beside it, no
/// ice-ufrag or ice-pwd, no sha-256 fingerprint, a setup other than actpass or active.
std::variant<Offer, Refusal> parse_offer(std::string_view text);

/// What the server puts in its answer besides the offer's mid.
struct AnswerParts {
    std::string mid;
    std::uint64_t session_id = 0;
    std::string ice_ufrag;
    std::string ice_pwd;
    /// "AA:BB:..." of the server's certificate.
    std::string fingerprint;
    boost::asio::ip::address address;
    std::uint16_t port = 0;
};

/// The answer: ICE-lite, DTLS passive, SCTP port 5000, one host candidate; CRLF line ends.
std::string write_answer(const AnswerParts& parts);

/// "AA:BB:..." of 32 bytes.
std::string fingerprint_text(const Fingerprint& fingerprint);

}  // namespace tachline::webrtc::sdp
