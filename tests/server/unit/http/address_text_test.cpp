/*
 * The tests pin the text that ipv4_text, ipv6_text and socket_address_text produce. IPv6 cases are
 * written as eight 16-bit groups, which from_groups packs into the bytes ipv6_text takes; peers
 * for socket_address_text are real endpoints, built by v6_peer when they need a scope. The two
 * levels treat IPv4-mapped addresses differently: ipv6_text keeps the ::ffff: prefix, while
 * socket_address_text shows the plain IPv4 address without brackets.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "server/http/address_text.hpp"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using tachline::ipv4_text;
using tachline::ipv6_text;
using tachline::socket_address_text;

// Packs the groups in network order, high byte first, whatever the byte order of the machine.
std::array<std::uint8_t, 16> from_groups(const std::array<std::uint16_t, 8>& groups) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Group i fills bytes 2i and 2i+1: 0x0db8 as group 1 puts 0x0d in byte 2 and 0xb8 in byte
        // 3.
        bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
    }
    return bytes;
}

// The groups stand in the order they are read in the text, the most significant first.
struct Ipv6Case {
    std::array<std::uint16_t, 8> groups;
    std::string text;
};

TEST(Ipv6Text, FollowsRfc5952) {
    // In {0x2001, 0, 0, 1, 0, 0, 0, 1} the zero runs are two and three groups long, so the later
    // one becomes "::" and the earlier is written out: "2001:0:0:1::1". In the mapped case 0xc000
    // and 0x0201 split into 192, 0, 2 and 1. The same two groups after 64:ff9b stay in hex.
    const std::vector<Ipv6Case> cases = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        {{1, 0, 0, 0, 0, 0, 0, 1}, "1::1"},
        {{0x2001, 0x0db8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
        {{0x2001, 0x0db8, 0, 0, 0, 0, 2, 1}, "2001:db8::2:1"},
        // A lone zero group is written out, wherever it stands.
        {{0x2001, 0x0db8, 0, 1, 1, 1, 1, 1}, "2001:db8:0:1:1:1:1:1"},
        {{0, 1, 1, 1, 1, 1, 1, 1}, "0:1:1:1:1:1:1:1"},
        {{1, 1, 1, 1, 1, 1, 1, 0}, "1:1:1:1:1:1:1:0"},
        {{1, 0, 1, 0, 1, 0, 1, 0}, "1:0:1:0:1:0:1:0"},
        // Of equal runs the first is compressed; a longer later run beats a shorter earlier one.
        {{0x2001, 0x0db8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},
        {{0x2001, 0, 0, 1, 0, 0, 0, 1}, "2001:0:0:1::1"},
        {{0, 0, 1, 0, 0, 1, 0, 0}, "::1:0:0:1:0:0"},
        {{1, 0, 0, 2, 0, 0, 0, 0}, "1:0:0:2::"},
        // Leading zeros dropped, hex digits in lower case.
        {{0x0001, 0x000a, 0x00b0, 0x0c00, 0xd000, 0x00ef, 0x0f0f, 0xffff}, "1:a:b0:c00:d000:ef:f0f:ffff"},
        {{0xABCD, 0xEF01, 0x2345, 0x6789, 0xABCD, 0xEF01, 0x2345, 0x6789}, "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
        {{0xfe80, 0, 0, 0, 0x0211, 0x22ff, 0xfe33, 0x4455}, "fe80::211:22ff:fe33:4455"},
        // Only the IPv4-mapped form gets dotted decimal.
        {{0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}, "::ffff:192.0.2.1"},
        {{0, 0, 0, 0, 0, 0xffff, 0, 0}, "::ffff:0.0.0.0"},
        {{0, 0, 0, 0, 0, 0, 0x0102, 0x0304}, "::102:304"},
        {{0, 0, 0, 0, 1, 0xffff, 0xc000, 0x0201}, "::1:ffff:c000:201"},
        {{0, 0, 0, 0, 0xffff, 0, 0xc000, 0x0201}, "::ffff:0:c000:201"},
        {{0x0064, 0xff9b, 0, 0, 0, 0, 0xc000, 0x0201}, "64:ff9b::c000:201"},
    };
    for (const Ipv6Case& c : cases) EXPECT_EQ(ipv6_text(from_groups(c.groups)), c.text);
}

TEST(Ipv4Text, DottedDecimalWithoutPadding) {
    EXPECT_EQ(ipv4_text({0, 0, 0, 0}), "0.0.0.0");
    EXPECT_EQ(ipv4_text({10, 0, 0, 5}), "10.0.0.5");
    EXPECT_EQ(ipv4_text({255, 255, 255, 255}), "255.255.255.255");
    EXPECT_EQ(ipv4_text({192, 0, 2, 1}), "192.0.2.1");
}

// Parsing reduces the text to 16 bytes, so its spelling cannot leak into the result:
// "2001:DB8:0:0:1:0:0:1" must come back as "2001:db8::1:0:0:1". Malformed text throws.
tcp::endpoint v6_peer(const char* text, unsigned long scope, unsigned short port) {
    net::ip::address_v6 address = net::ip::make_address_v6(text);
    // The scope is set apart from the text. Zero stands for none, and the cases with zero expect
    // no percent sign.
    address.scope_id(scope);
    return {address, port};
}

TEST(SocketAddressText, ShowsIpv4PlainAndIpv6Bracketed) {
    struct Case {
        tcp::endpoint peer;
        std::string expected;
    };
    const Case cases[] = {
        {{net::ip::make_address_v4("192.168.1.20"), 52311}, "192.168.1.20:52311"},
        {{net::ip::make_address_v4("127.0.0.1"), 1}, "127.0.0.1:1"},
        {{net::ip::make_address_v4("0.0.0.0"), 0}, "0.0.0.0:0"},
        {v6_peer("::ffff:127.0.0.1", 0, 40000), "127.0.0.1:40000"},
        {v6_peer("::ffff:192.168.1.20", 0, 65535), "192.168.1.20:65535"},
        {v6_peer("::1", 0, 3000), "[::1]:3000"},
        // The listener's own address, as the ready line names it.
        {v6_peer("::", 0, 3000), "[::]:3000"},
        {v6_peer("::", 0, 3009), "[::]:3009"},
        {v6_peer("fe80::1", 3, 52311), "[fe80::1%3]:52311"},
        {v6_peer("fe80::1c2b:3aff:fe4d:5e6f", 12, 52311), "[fe80::1c2b:3aff:fe4d:5e6f%12]:52311"},
        {v6_peer("2001:DB8:0:0:1:0:0:1", 0, 443), "[2001:db8::1:0:0:1]:443"},
        {v6_peer("2001:db8:0:1:1:1:1:1", 0, 443), "[2001:db8:0:1:1:1:1:1]:443"},
        // IPv4-compatible addresses are not unwrapped.
        {v6_peer("::192.168.1.20", 0, 5), "[::c0a8:114]:5"},
        {v6_peer("::ffff:0:192.168.1.20", 0, 5), "[::ffff:0:c0a8:114]:5"},
    };
    for (const Case& c : cases) {
        // Adds the expected text to a failure, which tells the cases of the loop apart.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(socket_address_text(c.peer), c.expected);
    }
}

}  // namespace
