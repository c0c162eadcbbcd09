/*
 * Checks how the text a user gives for a server is split into host, port and URL, or refused with
 * a reason. Each table row goes through parse_server_address, which returns either a ServerAddress
 * or an error text, and the tests make sure which one it is before reading it. Accepted addresses
 * are then checked by their fields and by the URL and authority built from them.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "client/lookup/server_address.hpp"

namespace tachline::client {
namespace {

// An IPv6 address without brackets is taken whole, so ::1:3000 is all host and gets the default
// port 3000. A zone is written %25 in a URL but kept as a plain % in the host, and url() turns it
// back. port_given depends on the text, not the value: it is true for an explicit :3000 as well.
TEST(ServerAddress, AcceptedForms) {
    const struct {
        const char* text;
        const char* host;
        std::uint16_t port;
        const char* url;
        /// Named in the text: a port the user gave is never searched past.
        bool port_given;
    } forms[] = {
        {"nas", "nas", 3000, "http://nas:3000/", false},
        {"nas:3005", "nas", 3005, "http://nas:3005/", true},
        {"192.168.1.2", "192.168.1.2", 3000, "http://192.168.1.2:3000/", false},
        {"[::1]:3001", "::1", 3001, "http://[::1]:3001/", true},
        {"[fe80::1%eth0]", "fe80::1%eth0", 3000, "http://[fe80::1%25eth0]:3000/", false},
        {"http://[fe80::1%25eth0]:3000/", "fe80::1%eth0", 3000, "http://[fe80::1%25eth0]:3000/", true},
        {"fe80::1%eth0", "fe80::1%eth0", 3000, "http://[fe80::1%25eth0]:3000/", false},
        {"::1:3000", "::1:3000", 3000, "http://[::1:3000]:3000/", false},
        {"fd00::5", "fd00::5", 3000, "http://[fd00::5]:3000/", false},
        {"http://nas:8080/", "nas", 8080, "http://nas:8080/", true},
        {"HTTP://nas", "nas", 3000, "http://nas:3000/", false},
        {"http://[::1]:3002/index.html?x=1", "::1", 3002, "http://[::1]:3002/", true},
        {"nas:65535", "nas", 65535, "http://nas:65535/", true},
    };
    for (const auto& f : forms) {
        const auto parsed = parse_server_address(f.text);
        ASSERT_TRUE(std::holds_alternative<ServerAddress>(parsed)) << f.text << ": " << std::get<std::string>(parsed);
        const ServerAddress& a = std::get<ServerAddress>(parsed);
        EXPECT_EQ(a.host, f.host) << f.text;
        EXPECT_EQ(a.port, f.port) << f.text;
        EXPECT_EQ(a.url(), f.url) << f.text;
        EXPECT_EQ(a.port_given, f.port_given) << f.text;
    }
}

TEST(ServerAddress, AZoneStaysOutOfTheHostHeader) {
    const auto parsed = parse_server_address("http://[fe80::1%25eth0]:3001/");
    ASSERT_TRUE(std::holds_alternative<ServerAddress>(parsed));
    EXPECT_EQ(std::get<ServerAddress>(parsed).authority(), "[fe80::1]:3001");
}

// The text is still accepted as one address; the hint only offers the other reading. It appears
// when the part before the last colon is itself an address and the digits after it fit a port:
// ::1:3000 splits into ::1 and 3000.
TEST(ServerAddress, ABareIPv6AddressEndingInPortLikeDigitsGetsAHint) {
    const struct {
        const char* text;
        const char* hint;
    } forms[] = {
        {"::1:3000", "[::1]:3000"},
        {"2001:db8::1:80", "[2001:db8::1]:80"},
        {"fd00::5", ""},         // "fd00:" is no address
        {"::1:70000", ""},       // no port is that large
        {"::ffff:3000", "[::ffff]:3000"},
        {"[::1]:3000", ""},      // the port is written as one
        {"fe80::1:3%eth0", ""},  // a zone ends the address
    };
    for (const auto& f : forms) {
        const auto parsed = parse_server_address(f.text);
        ASSERT_TRUE(std::holds_alternative<ServerAddress>(parsed)) << f.text;
        EXPECT_EQ(std::get<ServerAddress>(parsed).port_hint, f.hint) << f.text;
    }
}

TEST(ServerAddress, RefusedFormsSayWhy) {
    const struct {
        const char* text;
        const char* message;
    } forms[] = {
        {"https://nas/", "\"https://nas/\": https is not supported"},
        {"ftp://nas", "only http:// addresses"},
        {"", "no host name or address"},
        {"http://", "no host name or address"},
        {":3000", "no host name or address"},
        {"nas:", "port must be a number from 1 to 65535"},
        {"nas:0", "port must be a number from 1 to 65535"},
        {"nas:65536", "port must be a number from 1 to 65535"},
        {"nas:30x", "port must be a number from 1 to 65535"},
        {"[::1", "lacks its closing ']'"},
        {"[::1]3000", "expected ':' and a port"},
        {"[nas]:3000", "brackets are for IPv6"},
        {"user@nas", "not a host name or address"},
    };
    for (const auto& f : forms) {
        const auto parsed = parse_server_address(f.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << f.text;
        // The table holds only a telling part of each message, so a search is used instead of
        // equality.
        EXPECT_NE(std::get<std::string>(parsed).find(f.message), std::string::npos) << std::get<std::string>(parsed);
    }
}

}  // namespace
}  // namespace tachline::client
