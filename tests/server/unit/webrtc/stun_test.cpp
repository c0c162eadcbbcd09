#include "server/webrtc/stun.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tachline::webrtc;
namespace ip = boost::asio::ip;

// RFC 5769's test vectors: a request signed with a short-term password, and its responses
// for an IPv4 and an IPv6 mapped address.
constexpr std::string_view password = "VOkJxbRl1RmTxUk/WvJxBt";

const std::vector<std::uint8_t> request = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
    0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
    0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
    0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

const std::vector<std::uint8_t> response_v4 = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
    0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14, 0x2b, 0x91,
    0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7,
    0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

const std::vector<std::uint8_t> response_v6 = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
    0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25,
    0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1,
    0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb,
    0x0b, 0x4c};

const stun::TransactionId transaction = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

TEST(Stun, Rfc5769RequestParsesAndVerifies) {
    const auto message = stun::parse(request);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, stun::binding_request);
    EXPECT_EQ(message->transaction, transaction);
    ASSERT_TRUE(message->username);
    EXPECT_EQ(*message->username, "evtj:h6vY");
    EXPECT_FALSE(message->use_candidate);
    EXPECT_TRUE(stun::integrity_valid(request, *message, password));
    EXPECT_TRUE(stun::fingerprint_valid(request, *message));
    EXPECT_FALSE(stun::integrity_valid(request, *message, "VOkJxbRl1RmTxUk/WvJxBu"));
}

TEST(Stun, Rfc5769ResponsesVerifyAndNameTheirAddress) {
    const struct {
        const std::vector<std::uint8_t>& bytes;
        ip::udp::endpoint mapped;
    } cases[] = {
        {response_v4, {ip::make_address("192.0.2.1"), 32853}},
        {response_v6, {ip::make_address("2001:db8:1234:5678:11:2233:4455:6677"), 32853}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapped.address().to_string());
        const auto message = stun::parse(c.bytes);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->type, stun::binding_success);
        EXPECT_TRUE(stun::integrity_valid(c.bytes, *message, password));
        EXPECT_TRUE(stun::fingerprint_valid(c.bytes, *message));
        EXPECT_EQ(stun::xor_mapped(c.bytes), c.mapped);
    }
}

// The server's own response carries the vector's XOR-MAPPED-ADDRESS bytes and checks out
// under the same verifier (which the vectors above hold to the RFC).
TEST(Stun, WrittenResponseMatchesTheVectorsAddressAndVerifies) {
    const struct {
        const std::vector<std::uint8_t>& vector;
        ip::udp::endpoint mapped;
        std::size_t size;
    } cases[] = {
        {response_v4, {ip::make_address("192.0.2.1"), 32853}, 64},
        {response_v4, {ip::make_address("::ffff:192.0.2.1"), 32853}, 64},
        {response_v6, {ip::make_address("2001:db8:1234:5678:11:2233:4455:6677"), 32853}, 76},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapped.address().to_string());
        std::vector<std::uint8_t> out(128);
        const auto size = stun::write_binding_success(transaction, c.mapped, password, out);
        ASSERT_EQ(size, c.size);
        out.resize(*size);
        const auto message = stun::parse(out);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->type, stun::binding_success);
        EXPECT_EQ(message->transaction, transaction);
        EXPECT_TRUE(stun::integrity_valid(out, *message, password));
        EXPECT_TRUE(stun::fingerprint_valid(out, *message));
        // The attribute's value sits after the vector's 16-byte SOFTWARE attribute there, first here.
        const std::size_t value = c.size == 64 ? 8 : 20;
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 20, out.begin() + 24 + static_cast<long>(value)),
                  std::vector<std::uint8_t>(c.vector.begin() + 36, c.vector.begin() + 40 + static_cast<long>(value)));
        std::vector<std::uint8_t> small(*size - 1);
        EXPECT_FALSE(stun::write_binding_success(transaction, c.mapped, password, small));
    }
}

TEST(Stun, Crc32IsIsoHdlc) {
    const std::string check = "123456789";
    EXPECT_EQ(stun::crc32(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0xCBF43926u);
}

// Each damage to the vector's request that the server must refuse: a message it does not
// read, or one whose integrity or fingerprint no longer holds.
TEST(Stun, DamagedRequestsAreRefused) {
    enum class Fails { parse, integrity, fingerprint };
    const struct {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        Fails fails;
    } cases[] = {
        {"a class bit in the first byte", 0, 0x40, Fails::parse},
        {"the magic cookie", 4, 0x22, Fails::parse},
        {"the length", 3, 0x54, Fails::parse},
        {"an attribute's length past the end", 22, 0x40, Fails::parse},
        {"the transaction id", 9, 0x00, Fails::integrity},
        {"the username", 64, 0x66, Fails::integrity},
        {"the integrity itself", 84, 0x9b, Fails::integrity},
        {"the fingerprint", 105, 0x7b, Fails::fingerprint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = request;
        ASSERT_NE(bytes[c.at], c.value);
        bytes[c.at] = c.value;
        const auto message = stun::parse(bytes);
        if (c.fails == Fails::parse) {
            EXPECT_FALSE(message);
            continue;
        }
        ASSERT_TRUE(message);
        EXPECT_EQ(stun::integrity_valid(bytes, *message, password), c.fails != Fails::integrity);
        // The fingerprint covers every byte before it, the integrity too.
        EXPECT_FALSE(stun::fingerprint_valid(bytes, *message));
    }
    // A fingerprint that comes before another attribute, or integrity that is not the last but FINGERPRINT.
    std::vector<std::uint8_t> moved(request.begin(), request.end() - 8);
    moved.insert(moved.begin() + 20, request.end() - 8, request.end());
    EXPECT_FALSE(stun::parse(moved));
    std::vector<std::uint8_t> trailing = request;
    const std::uint8_t extra[] = {0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff};
    trailing.insert(trailing.end() - 8, std::begin(extra), std::end(extra));
    trailing[3] = static_cast<std::uint8_t>(trailing.size() - 20);
    EXPECT_FALSE(stun::parse(trailing));
    // Without integrity or fingerprint nothing is valid.
    std::vector<std::uint8_t> bare(request.begin(), request.begin() + 76);
    bare[3] = 76 - 20;
    const auto message = stun::parse(bare);
    ASSERT_TRUE(message);
    EXPECT_FALSE(stun::integrity_valid(bare, *message, password));
    EXPECT_FALSE(stun::fingerprint_valid(bare, *message));
}

}  // namespace
