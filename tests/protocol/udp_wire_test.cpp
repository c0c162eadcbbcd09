#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol/udp_wire.hpp"

namespace {

namespace udp = tachline::protocol::udp;
using Bytes = std::vector<std::uint8_t>;

const udp::Token token = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST(UdpWire, RequestLayoutIsBigEndianWithZeroPadding) {
    Bytes out(40, 0xEE);
    ASSERT_TRUE(udp::write_request({udp::Kind::tally, token, 0x01020304u, 0x1112131415161718ull}, out));
    const Bytes expected = {'T', 'L', 1, 2,
                            0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
                            1, 2, 3, 4,
                            0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                            0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out, expected);
    const auto back = udp::parse_request(out).value();
    EXPECT_EQ(back.kind, udp::Kind::tally);
    EXPECT_EQ(back.token, token);
    EXPECT_EQ(back.sequence, 0x01020304u);
    EXPECT_EQ(back.client_send_us, 0x1112131415161718ull);
}

TEST(UdpWire, ReplyLayoutIsBigEndianWithZeroPadding) {
    Bytes out(36, 0xEE);
    ASSERT_TRUE(udp::write_reply({udp::Kind::probe, 0xA1A2A3A4u, 0x0102030405060708ull, 0xB1B2B3B4B5B6B7B8ull, 0xC1C2C3C4u}, out));
    const Bytes expected = {'T', 'L', 1, 0x81,
                            0xA1, 0xA2, 0xA3, 0xA4,
                            1, 2, 3, 4, 5, 6, 7, 8,
                            0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
                            0xC1, 0xC2, 0xC3, 0xC4,
                            0, 0, 0, 0,
                            0, 0, 0, 0};
    EXPECT_EQ(out, expected);
    const auto back = udp::parse_reply(out).value();
    EXPECT_EQ(back.kind, udp::Kind::probe);
    EXPECT_EQ(back.sequence, 0xA1A2A3A4u);
    EXPECT_EQ(back.client_send_us, 0x0102030405060708ull);
    EXPECT_EQ(back.server_receive_us, 0xB1B2B3B4B5B6B7B8ull);
    EXPECT_EQ(back.count, 0xC1C2C3C4u);
    EXPECT_FALSE(udp::parse_request(out)) << "a reply is not a request";
}

/// The first `size` bytes of a well-formed probe (zeros past its longest), changed by `edit`.
Bytes probe(std::size_t size, void (*edit)(Bytes&) = nullptr) {
    Bytes full(std::clamp(size, udp::min_size, udp::max_size));
    udp::write_request({udp::Kind::probe, token, 7, 9}, full);
    Bytes d(size);
    std::copy_n(full.begin(), std::min(size, full.size()), d.begin());
    if (edit) edit(d);
    return d;
}

TEST(UdpWire, RequestsOutsideTheLayoutAreRefused) {
    struct Case {
        const char* what;
        Bytes datagram;
        bool valid;
    };
    const Case cases[] = {
        {"shortest", probe(32), true},
        {"longest", probe(1472), true},
        {"empty", {}, false},
        {"one short", probe(31), false},
        {"one long", probe(1473), false},
        {"bad magic", probe(64, [](Bytes& d) { d[0] = 'X'; }), false},
        {"bad second magic byte", probe(64, [](Bytes& d) { d[1] = 'X'; }), false},
        {"version 2", probe(64, [](Bytes& d) { d[2] = 2; }), false},
        {"type 0", probe(64, [](Bytes& d) { d[3] = 0; }), false},
        {"type 3", probe(64, [](Bytes& d) { d[3] = 3; }), false},
        {"reply type", probe(64, [](Bytes& d) { d[3] = 0x81; }), false},
        {"nonzero padding is ignored", probe(64, [](Bytes& d) { d[40] = 1; }), true},
    };
    for (const Case& c : cases) EXPECT_EQ(udp::parse_request(c.datagram).has_value(), c.valid) << c.what;
}

TEST(UdpWire, WritersRefuseLengthsOutsideTheRange) {
    for (std::size_t size : {0u, 31u, 1473u}) {
        Bytes out(size, 0xEE);
        EXPECT_FALSE(udp::write_request({}, out)) << size;
        EXPECT_FALSE(udp::write_reply({}, out)) << size;
        EXPECT_EQ(out, Bytes(size, 0xEE)) << "nothing written at " << size;
    }
}

TEST(UdpWire, TokenHexRoundTripsAndRefusesOtherText) {
    EXPECT_EQ(udp::token_hex(token), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(udp::token_from_hex("00112233445566778899AABBCCDDEEFF"), token);
    for (const char* bad : {"", "00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff0",
                            "00112233445566778899aabbccddeefg", "0x112233445566778899aabbccddeeff"})
        EXPECT_FALSE(udp::token_from_hex(bad)) << bad;
}

}  // namespace
