/*
 * Reads a browser's SDP offer for a data channel and writes the server's answer to it. parse_offer
 * makes one pass over the lines, sorting the attributes it knows into a session-level and a
 * section-level set, and only then merges and validates them, so the order of attributes within a
 * level does not matter. The first check that fails decides which Refusal comes back. write_answer
 * builds its text from AnswerParts alone, and nothing here keeps state between calls.
 */
#include "server/webrtc/sdp.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace tachline::webrtc::sdp {

namespace {

constexpr std::string_view protocol_line = "UDP/DTLS/SCTP webrtc-datachannel";

bool ice_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Both bounds are inclusive, and the size is tested before any character is looked at.
bool ice_text(std::string_view s, std::size_t min, std::size_t max) {
    return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), ice_char);
}

// A mid that passes holds no space, colon or line break, so it can stand in an SDP line as it is.
bool token_text(std::string_view s) {
    // RFC 4566's token characters, which a mid is written in.
    constexpr std::string_view extra = "!#$%&'*+-.^_`{|}~";
    return !s.empty() && s.size() <= 32 && std::all_of(s.begin(), s.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For n bytes the text is n digit pairs and n - 1 colons, 3n - 1 characters: 95 for 32 bytes.
// Either case of hex digit is accepted.
std::optional<Fingerprint> parse_fingerprint(std::string_view text) {
    Fingerprint out{};
    if (text.size() != out.size() * 3 - 1) return std::nullopt;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_value(text[i * 3]), low = hex_value(text[i * 3 + 1]);
        // The last byte has no colon after it: for i = 31 the index i * 3 + 2 would be 95, one
        // past the end, so the i + 1 test must come first.
        if (high < 0 || low < 0 || (i + 1 < out.size() && text[i * 3 + 2] != ':')) return std::nullopt;
        // "A7" gives 10 << 4 | 7 = 167.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

/// The attributes that count, from the session level and then the section (which wins).
struct Attributes {
    // Views into the offer's text, valid only while that text is. An empty optional means the
    // attribute was absent, while one present without a value holds an empty view and fails its
    // check later. A repeated attribute overwrites the earlier one.
    std::optional<std::string_view> mid, ufrag, pwd, fingerprint, setup, sctp_port;
};

}  // namespace

std::variant<Offer, Refusal> parse_offer(std::string_view text) {
    Attributes session, media;
    bool in_media = false, application = false;
    int sections = 0;
    bool other_fingerprint = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still read: find gives npos, the line takes the rest,
        // and the emptied text ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Lines that are not of the form "x=..." are passed over, not refused.
        if (line.size() < 2 || line[1] != '=') continue;
        const char kind = line[0];
        const std::string_view value = line.substr(2);
        if (kind == 'm') {
            ++sections;
            in_media = true;
            const std::size_t space = value.find(' ');
            if (value.substr(0, space) == "application" && space != std::string_view::npos) {
                const std::string_view rest = value.substr(space + 1);
                const std::size_t after_port = rest.find(' ');
                // For "application 9 UDP/DTLS/SCTP webrtc-datachannel" the rest starts at "9" and
                // what follows the port is compared whole. The port itself is not checked.
                application = after_port != std::string_view::npos && trim(rest.substr(after_port + 1)) == protocol_line;
            }
            continue;
        }
        if (kind != 'a') continue;
        // Attributes before the first m= line belong to the session, those after it to the
        // section.
        Attributes& into = in_media ? media : session;
        const std::size_t colon = value.find(':');
        const std::string_view name = value.substr(0, colon);
        const std::string_view argument = colon == std::string_view::npos ? std::string_view{} : trim(value.substr(colon + 1));
        if (name == "mid") {
            into.mid = argument;
        } else if (name == "ice-ufrag") {
            into.ufrag = argument;
        } else if (name == "ice-pwd") {
            into.pwd = argument;
        } else if (name == "fingerprint") {
            const std::size_t space = argument.find(' ');
            std::string hash(argument.substr(0, space));
            // The hash name is compared without regard to case. The cast matters because tolower
            // is undefined for a negative char.
            std::transform(hash.begin(), hash.end(), hash.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
            if (hash == "sha-256" && space != std::string_view::npos) {
                into.fingerprint = trim(argument.substr(space + 1));
            } else {
                // Only selects the wording of the refusal; another hash beside a sha-256 one does
                // no harm.
                other_fingerprint = true;
            }
        } else if (name == "setup") {
            into.setup = argument;
        } else if (name == "sctp-port") {
            into.sctp_port = argument;
        }
    }
    if (sections == 0 || !application)
        return Refusal{"The offer has no m=application section of UDP/DTLS/SCTP webrtc-datachannel."};
    if (sections > 1) return Refusal{"The offer must hold the data channel's m=application section alone."};
    const auto pick = [](const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
        return a ? a : b;
    };
    // The section's value wins even when it is empty. The mid is taken from the section alone, as
    // is the SCTP port below.
    const auto mid = media.mid, ufrag = pick(media.ufrag, session.ufrag), pwd = pick(media.pwd, session.pwd),
               fingerprint = pick(media.fingerprint, session.fingerprint), setup = pick(media.setup, session.setup);
    if (!ufrag || !pwd) return Refusal{"The offer has no a=ice-ufrag or no a=ice-pwd."};
    if (!ice_text(*ufrag, 4, 256) || !ice_text(*pwd, 22, 256))
        return Refusal{"The offer's a=ice-ufrag or a=ice-pwd is not of ICE characters and lengths."};
    if (!fingerprint) {
        return Refusal{other_fingerprint ? "The offer has no a=fingerprint:sha-256, only other hashes."
                                         : "The offer has no a=fingerprint:sha-256."};
    }
    const std::optional<Fingerprint> bytes = parse_fingerprint(*fingerprint);
    if (!bytes) return Refusal{"The offer's a=fingerprint:sha-256 is not 32 hex bytes."};
    // The answer always says setup:passive, so the browser has to be able to take the active role
    // and start the DTLS handshake.
    if (!setup || (*setup != "actpass" && *setup != "active"))
        return Refusal{"The offer's a=setup must be actpass or active."};
    if (!mid || !token_text(*mid)) return Refusal{"The offer's data channel section has no a=mid."};
    Offer offer;
    // Copied into strings, so the Offer does not depend on the text it was parsed from.
    offer.mid = std::string(*mid);
    offer.ice_ufrag = std::string(*ufrag);
    offer.ice_pwd = std::string(*pwd);
    offer.fingerprint = *bytes;
    // Without the attribute the Offer keeps its default port. With it the whole value must be a
    // number from 1 to 65535: "5000x" stops short of the end and is refused, as are an empty value
    // and 65536.
    if (media.sctp_port) {
        unsigned port = 0;
        const auto [end, ec] = std::from_chars(media.sctp_port->data(), media.sctp_port->data() + media.sctp_port->size(), port);
        if (ec != std::errc{} || end != media.sctp_port->data() + media.sctp_port->size() || port == 0 || port > 65535)
            return Refusal{"The offer's a=sctp-port is not a port number."};
        offer.sctp_port = static_cast<std::uint16_t>(port);
    }
    return offer;
}

// The inverse of parse_fingerprint, in upper case: byte 10 becomes "0A", keeping the leading zero.
std::string fingerprint_text(const Fingerprint& fingerprint) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t b : fingerprint) {
        if (!out.empty()) out += ':';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string write_answer(const AnswerParts& parts) {
    // An IPv4 address in its v4-mapped IPv6 form is turned back into plain IPv4, so the c= line
    // and the candidate both name it as IPv4.
    const boost::asio::ip::address address =
        parts.address.is_v6() && parts.address.to_v6().is_v4_mapped()
            ? boost::asio::ip::address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parts.address.to_v6()))
            : parts.address;
    // A link-local address's zone is the server's own interface, nothing the browser could use.
    std::string ip = address.to_string();
    ip = ip.substr(0, ip.find('%'));
    const std::string port = std::to_string(parts.port);
    std::string out;
    // Appends at once, so the temporary strings passed as views below only need to last for the
    // call.
    const auto line = [&out](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
        out.append(a).append(b).append(c).append("\r\n");
    };
    line("v=0");
    line("o=- ", std::to_string(parts.session_id), " 2 IN IP4 0.0.0.0");
    line("s=-");
    line("t=0 0");
    line("a=ice-lite");
    line("a=group:BUNDLE ", parts.mid);
    line("a=msid-semantic: WMS");
    line("m=application ", port, " UDP/DTLS/SCTP webrtc-datachannel");
    line(address.is_v4() ? "c=IN IP4 " : "c=IN IP6 ", ip);
    line("a=mid:", parts.mid);
    line("a=ice-ufrag:", parts.ice_ufrag);
    line("a=ice-pwd:", parts.ice_pwd);
    line("a=fingerprint:sha-256 ", parts.fingerprint);
    line("a=setup:passive");
    // This port and the message size below are literals that have to match SctpAssociation::port
    // and max_message: on_request drops anything longer than the latter.
    line("a=sctp-port:5000");
    line("a=max-message-size:1200");
    // The only candidate, with the same address and port as the c= and m= lines, which is why the
    // end of candidates can follow directly.
    line("a=candidate:1 1 udp 2130706431 ", ip + " " + port, " typ host");
    line("a=end-of-candidates");
    return out;
}

}  // namespace tachline::webrtc::sdp
