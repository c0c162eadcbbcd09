#include "server/webrtc/sdp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

using namespace tachline::webrtc;

// The shape of Chromium's offer for one data channel (bundled, trickle, one section).
const std::string offer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=candidate:4072116570 1 udp 2113937151 0137f65c-1f91-4880-95e4-80e68cdbb9eb.local 33792 typ host generation 0\r\n"
    "a=ice-ufrag:Ab+/\r\n"
    "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(Sdp, ChromiumsOfferIsRead) {
    const auto parsed = sdp::parse_offer(offer);
    ASSERT_TRUE(std::holds_alternative<sdp::Offer>(parsed)) << std::get<sdp::Refusal>(parsed).text;
    const auto& o = std::get<sdp::Offer>(parsed);
    EXPECT_EQ(o.mid, "0");
    EXPECT_EQ(o.ice_ufrag, "Ab+/");
    EXPECT_EQ(o.ice_pwd, "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(o.fingerprint[0], 0x0A);
    EXPECT_EQ(o.fingerprint[31], 0xF9);
    EXPECT_EQ(sdp::fingerprint_text(o.fingerprint), "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9");
    EXPECT_EQ(o.sctp_port, 5000);
}

TEST(Sdp, OffersThatAreReadDespiteTheirForm) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"LF line ends", replaced(replaced(replaced(offer, "a=mid:0\r\n", "a=mid:0\n"), "v=0\r\n", "v=0\n"), "s=-\r\n", "s=-\n")},
        {"credentials at the session level", replaced(replaced(offer, "a=ice-ufrag:Ab+/\r\n", ""), "t=0 0\r\n", "t=0 0\r\na=ice-ufrag:Ab+/\r\n")},
        {"setup active", replaced(offer, "a=setup:actpass", "a=setup:active")},
        {"a lowercase hash name and hex", replaced(offer, "sha-256 0A:1B", "SHA-256 0a:1b")},
        {"a sha-1 fingerprint beside the sha-256 one", replaced(offer, "a=setup:", "a=fingerprint:sha-1 00:11\r\na=setup:")},
        {"no sctp-port", replaced(offer, "a=sctp-port:5000\r\n", "")},
    };
    for (const auto& c : cases) {
        const auto parsed = sdp::parse_offer(c.text);
        EXPECT_TRUE(std::holds_alternative<sdp::Offer>(parsed))
            << c.what << ": " << (std::holds_alternative<sdp::Refusal>(parsed) ? std::get<sdp::Refusal>(parsed).text : "");
    }
}

// Each offer the server answers 400, with the sentence that says why.
TEST(Sdp, OffersRefusedWithTheirReason) {
    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"empty", "", "no m=application section"},
        {"audio only", replaced(offer, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "m=audio 9 UDP/TLS/RTP/SAVPF 111"), "no m=application section"},
        {"the old SCTP form", replaced(offer, "UDP/DTLS/SCTP webrtc-datachannel", "DTLS/SCTP 5000"), "no m=application section"},
        {"another section beside it", offer + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\n", "alone"},
        {"no ufrag", replaced(offer, "a=ice-ufrag:Ab+/\r\n", ""), "no a=ice-ufrag or no a=ice-pwd"},
        {"no pwd", replaced(offer, "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n", ""), "no a=ice-ufrag or no a=ice-pwd"},
        {"a short pwd", replaced(offer, "a=ice-pwd:abcdefghijklmnopqrstuvwx", "a=ice-pwd:abc"), "ICE characters"},
        {"a ufrag of other characters", replaced(offer, "a=ice-ufrag:Ab+/", "a=ice-ufrag:Ab:/"), "ICE characters"},
        {"no fingerprint", replaced(offer, "a=fingerprint:sha-256", "a=x-fingerprint:sha-256"), "no a=fingerprint:sha-256"},
        {"only sha-1", replaced(offer, "a=fingerprint:sha-256", "a=fingerprint:sha-1"), "only other hashes"},
        {"a short fingerprint", replaced(offer, ":E8:F9\r\na=setup", "\r\na=setup"), "not 32 hex bytes"},
        {"a fingerprint of other digits", replaced(offer, "sha-256 0A", "sha-256 0G"), "not 32 hex bytes"},
        {"setup passive", replaced(offer, "a=setup:actpass", "a=setup:passive"), "actpass or active"},
        {"no setup", replaced(offer, "a=setup:actpass\r\n", ""), "actpass or active"},
        {"no mid", replaced(offer, "a=mid:0\r\n", ""), "no a=mid"},
        {"a sctp-port of letters", replaced(offer, "a=sctp-port:5000", "a=sctp-port:50x"), "not a port number"},
    };
    for (const auto& c : cases) {
        const auto parsed = sdp::parse_offer(c.text);
        ASSERT_TRUE(std::holds_alternative<sdp::Refusal>(parsed)) << c.what;
        EXPECT_NE(std::get<sdp::Refusal>(parsed).text.find(c.reason), std::string::npos)
            << c.what << ": " << std::get<sdp::Refusal>(parsed).text;
    }
}

TEST(Sdp, AnswerIsWrittenLineForLine) {
    sdp::AnswerParts parts{.mid = "0", .session_id = 1234567890123, .ice_ufrag = "AbCd+/12",
                           .ice_pwd = "abcdefghijklmnopqrstuvwx", .fingerprint = "AA:BB",
                           .address = boost::asio::ip::make_address("::ffff:10.79.2.2"), .port = 3001};
    EXPECT_EQ(sdp::write_answer(parts),
              "v=0\r\n"
              "o=- 1234567890123 2 IN IP4 0.0.0.0\r\n"
              "s=-\r\n"
              "t=0 0\r\n"
              "a=ice-lite\r\n"
              "a=group:BUNDLE 0\r\n"
              "a=msid-semantic: WMS\r\n"
              "m=application 3001 UDP/DTLS/SCTP webrtc-datachannel\r\n"
              "c=IN IP4 10.79.2.2\r\n"
              "a=mid:0\r\n"
              "a=ice-ufrag:AbCd+/12\r\n"
              "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
              "a=fingerprint:sha-256 AA:BB\r\n"
              "a=setup:passive\r\n"
              "a=sctp-port:5000\r\n"
              "a=max-message-size:1200\r\n"
              "a=candidate:1 1 udp 2130706431 10.79.2.2 3001 typ host\r\n"
              "a=end-of-candidates\r\n");
    parts.address = boost::asio::ip::make_address("fd00::2");
    const std::string v6 = sdp::write_answer(parts);
    EXPECT_NE(v6.find("\r\nc=IN IP6 fd00::2\r\n"), std::string::npos);
    EXPECT_NE(v6.find("\r\na=candidate:1 1 udp 2130706431 fd00::2 3001 typ host\r\n"), std::string::npos);
    // A link-local address is written without the server's zone.
    parts.address = boost::asio::ip::make_address("fe80::1%1");
    const std::string link_local = sdp::write_answer(parts);
    EXPECT_NE(link_local.find("\r\nc=IN IP6 fe80::1\r\n"), std::string::npos) << link_local;
    EXPECT_EQ(link_local.find('%'), std::string::npos);
}

}  // namespace
