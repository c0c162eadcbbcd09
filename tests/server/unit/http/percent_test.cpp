/*
 * Checks path decoding against a table, then passes decoded paths to the UTF-8 check. Decoding
 * yields raw bytes without judging them: %ff becomes one byte, which the separate check then
 * rejects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/http/percent.hpp"

namespace {

using tachline::http::is_valid_utf8;
using tachline::http::percent_decode_path;

// Paths decode '%' and two hex digits only: '+' is a plus, a short or bad escape stays.
TEST(PercentDecodePath, DecodesTwoHexDigitEscapesOnly) {
    // In "/%%41" the first '%' is followed by "%4", so it stays, and the next '%' still starts an
    // escape, giving "/%A".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"/index.html", "/index.html"},
        {"/a%20b", "/a b"},
        {"/a+b", "/a+b"},
        {"/%2F%2f", "///"},
        {"/%E4%BD%A0", "/\xe4\xbd\xa0"},
        {"/%41%", "/A%"},
        {"/%4", "/%4"},
        {"/x%4", "/x%4"},
        {"/%zz%4g", "/%zz%4g"},
        {"/%%41", "/%A"},
        {"%41", "A"},
        {"/%00", std::string("/\0", 2)},
        {"/%ff", "/\xff"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode_path(input), expected) << input;
}

TEST(PercentDecodePath, ValidityOfTheDecodedBytes) {
    EXPECT_TRUE(is_valid_utf8(percent_decode_path("/%E4%BD%A0.html")));
    EXPECT_FALSE(is_valid_utf8(percent_decode_path("/%ff")));
    // These bytes encode the surrogate U+D800, and the next case is an overlong form of '/'; UTF-8
    // permits neither.
    EXPECT_FALSE(is_valid_utf8(percent_decode_path("/%ED%A0%80")));
    EXPECT_FALSE(is_valid_utf8(percent_decode_path("/%C0%AF")));
}

}  // namespace
