/*
 * Checks form decoding with three tables of one case type: splitting into pairs, decoding of
 * escapes, and replacement of ill-formed UTF-8. Together they pin the order of the work: text is
 * split at '&' and at the first '=' before keys and values are decoded, so escaped separators end
 * up as plain data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "server/http/query.hpp"

namespace {

using tachline::http::decode_form;
using tachline::http::QueryMap;

const std::string fffd(tachline::utf8::replacement_character);


struct FormCase {
    std::string input;
    QueryMap expected;
};

TEST(DecodeForm, SplitsPiecesAndPairs) {
    // Empty pieces vanish, yet "=" still makes an entry with an empty key and value. The last of
    // several equal keys wins even when it has no value: "ping=1&ping&x=3" leaves ping empty.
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
    // "k=%26%3D" gives the single value "&=". In "k=%+1" the '%' stays literal while the '+' after
    // it still becomes a space.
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

// Decoded values go through the lossy UTF-8 decoder (its cases are in utf8_test.cpp): keys
// too, each piece on its own, escaped bytes and raw ones alike.
TEST(DecodeForm, ReplacesIllFormedUtf8InKeysAndValuesPieceByPiece) {
    // A cut-off sequence gives one replacement, not one per byte: E4 BD before "x" yields a single
    // one. C3 and A9 would form a valid character if joined, but the '&' between them makes each
    // ill-formed. The "\xff" "1" literal is split because a hex escape would otherwise take in the
    // 1.
    const std::vector<FormCase> cases = {
        {"k=%FF", {{"k", fffd}}},
        {"k=%E4%BDx", {{"k", fffd + "x"}}},
        {"k=%C3%A9%FF%C3%A9", {{"k", "\xc3\xa9" + fffd + "\xc3\xa9"}}},
        {"k=%C3&j=%A9", {{"k", fffd}, {"j", fffd}}},
        {"k=\xff" "1", {{"k", fffd + "1"}}},
        {"%FF=1", {{fffd, "1"}}},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(decode_form(c.input), c.expected);
    }
}

}  // namespace
