#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/http/websocket_key.hpp"

namespace {

using tachline::http::is_valid_websocket_key;

// The key is the base64 of 16 bytes as a strict decoder takes it; anything else is refused.
TEST(WebSocketKey, OnlyTheCanonicalBase64OfSixteenBytesIsValid) {
    struct Case {
        std::string key;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"dGhlIHNhbXBsZSBub25jZQ==", true},  // the protocol's own example
        {"AAAAAAAAAAAAAAAAAAAAAA==", true},
        {"/////////////////////w==", true},
        {"AAECAwQFBgcICQoLDA0ODw==", true},
        {"wlOB+Lomsyigu6H0k92XOQ==", true},
        {"", false},
        {"abc", false},
        {"!!!!!!!!!!!!!!!!!!!!!!!!", false},
        {"dGhlIHNhbXBsZSBub25jZR==", false},  // decodes to the same bytes, but its unused bits are set
        {"/////////////////////x==", false},
        {"dGhlIHNhbXBsZSBub25jZQ=", false},
        {"dGhlIHNhbXBsZSBub25jZQ", false},
        {"dGhlIHNhbXBsZSBub25jZQ===", false},
        {"AAAAAAAAAAAAAAAAAAAAAAA=", false},  // 17 bytes
        {"AAAAAAAAAAAAAAAAAAAAAAAA", false},  // 18 bytes
        {"AAAAAAAAAAAAAAAAAAAA", false},      // 15 bytes
        {" dGhlIHNhbXBsZSBub25jZQ==", false},
        {"dGhlIHNhbXBsZSBub25jZQ== ", false},
        {"dGhlIHNhbXBsZSB ub25jZQ=", false},
        {"dGhlIHNhbXBsZSBub25j-Q==", false},  // the URL-safe alphabet is another encoding
        {"dGhlIHNhbXBsZSBu_25jZQ==", false},
        {"dGhlIHNh=XBsZSBub25jZQ==", false},
        {std::string("dGhlIHNhbXBs\0SBub25jZQ==", 24), false},
        {"dGhlIHNhbXBsZSBub25jZ\xc3\xa9=", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_websocket_key(c.key), c.valid) << '"' << c.key << '"';
    }
}

}  // namespace
