/*
 * Checks the parsing and writing of the messages that open a data channel. Most inputs are built
 * byte by byte, so that a length field can disagree with the text behind it, which write_open
 * would not produce. Good messages are read field by field and written and read back; a table of
 * bad ones must each be refused, and the acknowledgement must be exactly one byte.
 */
#include "server/webrtc/dcep.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tachline::webrtc;
using Bytes = std::vector<std::uint8_t>;

/// An OPEN with its lengths written as given, whatever the text after them holds.
Bytes open_bytes(std::uint8_t type, std::uint8_t channel_type, std::uint16_t label_length, std::uint16_t protocol_length,
                 const std::string& tail) {
    // The twelve fixed bytes: message type, channel type, priority 0x0100, reliability 7, then the
    // label's and the protocol's length, with the high byte first in each number.
    Bytes out = {type, channel_type, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07,
                 static_cast<std::uint8_t>(label_length >> 8), static_cast<std::uint8_t>(label_length),
                 static_cast<std::uint8_t>(protocol_length >> 8), static_cast<std::uint8_t>(protocol_length)};
    for (const char c : tail) out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

TEST(Dcep, OpenReadsEveryField) {
    // The text has no separator: lengths 4 and 3 cut "idlek=v" into "idle" and "k=v". Channel type
    // 0x81 is the unordered bit 0x80 on type 1.
    const auto open = dcep::parse_open(open_bytes(0x03, 0x81, 4, 3, "idlek=v"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->channel_type, dcep::ChannelType::partial_rexmit_unordered);
    EXPECT_EQ(open->priority, 0x0100);
    EXPECT_EQ(open->reliability, 7u);
    EXPECT_EQ(open->label, "idle");
    EXPECT_EQ(open->protocol, "k=v");
}

TEST(Dcep, OpenReadsBackAsWritten) {
    // The cases cover an empty label, a reliability that needs all four bytes, and 65535, the
    // longest label a 16-bit length can state.
    for (const dcep::Open& open : {dcep::Open{.channel_type = dcep::ChannelType::partial_rexmit_unordered, .label = "idle"},
                                   dcep::Open{.channel_type = dcep::ChannelType::partial_timed, .priority = 512,
                                              .reliability = 0xdeadbeef, .label = "", .protocol = "proto"},
                                   dcep::Open{.label = std::string(65535, 'x')}}) {
        const auto bytes = dcep::write_open(open);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), dcep::open_header + open.label.size() + open.protocol.size());
        EXPECT_EQ(dcep::parse_open(*bytes), open);
    }
    // One byte more has no 16-bit length, so writing fails instead of wrapping the length to 0.
    EXPECT_FALSE(dcep::write_open({.label = std::string(65536, 'x')}));
}

struct Malformed {
    const char* what;
    Bytes bytes;
};

/// Messages that are not exactly one OPEN; the association drops each and counts it.
const std::vector<Malformed>& malformed_opens() {
    // The cut-short row has 11 of the 12 fixed bytes. The 0xffff pair sums to 131070, which 16-bit
    // arithmetic would wrap to 65534. In the UTF-8 rows 0xc3 needs a continuation byte and 0x28 is
    // none, and 0xff occurs in no UTF-8 text.
    static const std::vector<Malformed> table = {
        {"empty", {}},
        {"fixed part cut short", Bytes{0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}},
        {"label longer than the message", open_bytes(0x03, 0x00, 5, 0, "idle")},
        {"protocol longer than the message", open_bytes(0x03, 0x00, 4, 2, "idlex")},
        {"lengths past the end by 65535", open_bytes(0x03, 0x00, 0xffff, 0xffff, "idle")},
        {"bytes after the protocol", open_bytes(0x03, 0x00, 4, 0, "idle!")},
        {"unknown channel type", open_bytes(0x03, 0x03, 4, 0, "idle")},
        {"unordered bit on an unknown type", open_bytes(0x03, 0x83, 4, 0, "idle")},
        {"an ACK", {0x02}},
        {"message type 1", open_bytes(0x01, 0x00, 4, 0, "idle")},
        {"label not UTF-8", open_bytes(0x03, 0x00, 2, 0, "\xc3\x28")},
        {"protocol not UTF-8", open_bytes(0x03, 0x00, 0, 1, "\xff")},
    };
    return table;
}

TEST(Dcep, MalformedOpensAreRefused) {
    // Without this a parser that refuses everything would pass the loop below.
    ASSERT_TRUE(dcep::parse_open(open_bytes(0x03, 0x00, 4, 0, "idle")));  // the table's cases all start from this
    for (const auto& [what, bytes] : malformed_opens()) EXPECT_FALSE(dcep::parse_open(bytes)) << what;
}

TEST(Dcep, AckIsOneByte) {
    EXPECT_TRUE(dcep::is_ack(dcep::ack));
    // A right first byte is not enough: the length has to be one as well.
    EXPECT_FALSE(dcep::is_ack(Bytes{0x02, 0x00}));
    EXPECT_FALSE(dcep::is_ack(Bytes{0x03}));
    EXPECT_FALSE(dcep::is_ack(Bytes{}));
}

}  // namespace
