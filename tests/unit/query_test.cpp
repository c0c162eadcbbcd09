#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/query.hpp"

namespace {

using tachline::http::decode_form;
using tachline::http::QueryMap;

// U+FFFD in UTF-8.
#define FFFD "\xef\xbf\xbd"

struct FormCase {
    std::string input;
    QueryMap expected;
};

TEST(DecodeForm, SplitsPiecesAndPairs) {
    const std::vector<FormCase> cases = {
        {"", {}},
        {"&&&", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"ping", {{"ping", ""}}},
        {"ping=", {{"ping", ""}}},
        {"=x", {{"", "x"}}},
        {"=", {{"", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a==", {{"a", "="}}},
        {"ping=1&ping=2", {{"ping", "2"}}},
        {"ping=1&ping&x=3", {{"ping", ""}, {"x", "3"}}},
        {"Ping=7&ping=8", {{"Ping", "7"}, {"ping", "8"}}},
        {"a=1;b=2", {{"a", "1;b=2"}}},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(decode_form(c.input), c.expected);
    }
}

TEST(DecodeForm, DecodesPlusAndPercentEscapesInKeysAndValues) {
    const std::vector<FormCase> cases = {
        {"ping=12+3", {{"ping", "12 3"}}},
        {"ping=12%2B3", {{"ping", "12+3"}}},
        {"ping=12%2b3", {{"ping", "12+3"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"%70ing=%31", {{"ping", "1"}}},
        {"k=%26%3D", {{"k", "&="}}},
        {"%3D=%3D", {{"=", "="}}},
        {"k=%20%201", {{"k", "  1"}}},
        {"k=%E4%BD%a0", {{"k", "\xe4\xbd\xa0"}}},
        {"k=%F0%9F%98%8A", {{"k", "\xf0\x9f\x98\x8a"}}},
        {"k=%00", {{"k", std::string(1, '\0')}}},
        // A '%' without two hex digits after it stays literal.
        {"k=%", {{"k", "%"}}},
        {"k=%4", {{"k", "%4"}}},
        {"k=%zz", {{"k", "%zz"}}},
        {"k=%4g1", {{"k", "%4g1"}}},
        {"k=%%41", {{"k", "%A"}}},
        {"k=%+1", {{"k", "% 1"}}},
        {"k=%2", {{"k", "%2"}}},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(decode_form(c.input), c.expected);
    }
}

TEST(DecodeForm, ReplacesEachMaximalIllFormedSubpartWithOneReplacementCharacter) {
    const std::vector<FormCase> cases = {
        {"k=%FF", {{"k", FFFD}}},
        {"k=%80", {{"k", FFFD}}},
        {"k=%80%80", {{"k", FFFD FFFD}}},
        {"k=%F5%80", {{"k", FFFD FFFD}}},
        {"k=%C0%AF", {{"k", FFFD FFFD}}},             // overlong lead bytes are never valid
        {"k=%C1%BF", {{"k", FFFD FFFD}}},
        {"k=%E0%80%80", {{"k", FFFD FFFD FFFD}}},        // overlong three-byte form
        {"k=%ED%A0%80", {{"k", FFFD FFFD FFFD}}},        // surrogate
        {"k=%F0%80%80%80", {{"k", FFFD FFFD FFFD FFFD}}},   // overlong four-byte form
        {"k=%F4%90%80%80", {{"k", FFFD FFFD FFFD FFFD}}},   // past U+10FFFF
        {"k=%E4%BD", {{"k", FFFD}}},               // truncated at the end
        {"k=%F0%9F%98", {{"k", FFFD}}},
        {"k=%E4%BDx", {{"k", FFFD "x"}}},          // truncated before ASCII
        {"k=%E4%BD%E4%BD%A0", {{"k", FFFD "\xe4\xbd\xa0"}}},  // the breaking byte starts over
        {"k=%F0%9F%F0%9F%98%8A", {{"k", FFFD "\xf0\x9f\x98\x8a"}}},
        {"k=%C3%A9%FF%C3%A9", {{"k", "\xc3\xa9" FFFD "\xc3\xa9"}}},
        {"k=%C3", {{"k", FFFD}}},
        {"k=%C3&j=%A9", {{"k", FFFD}, {"j", FFFD}}},  // pairs are decoded separately
        {"k=\xff" "1", {{"k", FFFD "1"}}},         // raw bytes, not escaped
        {"%FF=1", {{FFFD, "1"}}},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(decode_form(c.input), c.expected);
    }
}

}  // namespace
