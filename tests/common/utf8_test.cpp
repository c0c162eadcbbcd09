/*
 * Checks the UTF-8 decoder at three levels: whole strings, the first code point of a string, and
 * the lead byte that sets length and allowed second byte. The tables lean on the edges of the
 * valid ranges, where an off-by-one would let overlong forms, surrogates or values past U+10FFFF
 * through.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.hpp"

namespace {

namespace utf8 = tachline::utf8;

// A std::string, so that the expected values below can be joined with +.
const std::string fffd(utf8::replacement_character);

TEST(Utf8, ReplacementCharacterIsUPlusFffd) { EXPECT_EQ(utf8::replacement_character, "\xef\xbf\xbd"); }

struct LossyCase {
    std::string input;
    std::string expected;
};

// Each maximal ill-formed subpart becomes one U+FFFD, as browsers' decoder does.
TEST(Utf8, DecodeLossyReplacesEachMaximalIllFormedSubpartOnce) {
    // How many replacements appear depends on where a sequence breaks. In ED A0 80 the A0 is
    // already outside the range allowed after ED, so ED stands alone and the two bytes after it
    // are stray: three replacements. E4 BD is a correct beginning that merely stops, so it gives
    // one.
    const std::vector<LossyCase> cases = {
        {"", ""},
        {"plain", "plain"},
        {"\xe4\xbd\xa0\xf0\x9f\x98\x8a", "\xe4\xbd\xa0\xf0\x9f\x98\x8a"},
        {std::string(1, '\0'), std::string(1, '\0')},
        {"\xff", fffd},
        {"\x80", fffd},
        {"\x80\x80", fffd + fffd},
        {"\xf5\x80", fffd + fffd},
        {"\xc0\xaf", fffd + fffd},                  // overlong lead bytes are never valid
        {"\xc1\xbf", fffd + fffd},
        {"\xe0\x80\x80", fffd + fffd + fffd},       // overlong three-byte form
        {"\xed\xa0\x80", fffd + fffd + fffd},       // surrogate
        {"\xf0\x80\x80\x80", fffd + fffd + fffd + fffd},  // overlong four-byte form
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF itself
        {"\xe4\xbd", fffd},                         // truncated at the end
        {"\xf0\x9f\x98", fffd},
        {"\xe4\xbdx", fffd + "x"},                  // truncated before ASCII
        {"\xe4\xbd\xe4\xbd\xa0", fffd + "\xe4\xbd\xa0"},  // the breaking byte starts over
        {"\xf0\x9f\xf0\x9f\x98\x8a", fffd + "\xf0\x9f\x98\x8a"},
        {"\xc3\xa9\xff\xc3\xa9", "\xc3\xa9" + fffd + "\xc3\xa9"},
        {"\xc3", fffd},
    };
    for (const LossyCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(utf8::decode_lossy(c.input), c.expected);
        // Decoding changes a string exactly when something in it is ill-formed, so the validator
        // must agree with that comparison.
        EXPECT_EQ(utf8::is_valid(c.input), c.input == c.expected);
    }
}

struct FirstCase {
    std::string input;
    std::optional<char32_t> code_point;
    // Bytes consumed, also when there is no code point: a caller skips this many to go on.
    std::size_t length;
};

TEST(Utf8, DecodeFirstTakesOneCodePointOrOneIllFormedSubpart) {
    const std::vector<FirstCase> cases = {
        {"A", U'A', 1},
        {"\xc3\xa9x", U'\u00e9', 2},
        {"\xe4\xbd\xa0", U'\u4f60', 3},
        {"\xf0\x9f\x98\x8a", U'\U0001f60a', 4},
        {"\xe4\xbdx", std::nullopt, 2},
        {"\xed\xa0\x80", std::nullopt, 1},
        {"\xff", std::nullopt, 1},
    };
    // E4 BD before "x" consumes 2 bytes and leaves the "x"; ED A0 80 consumes only 1, because A0
    // cannot follow ED.
    for (const FirstCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        const utf8::Decoded decoded = utf8::decode_first(c.input);
        EXPECT_EQ(decoded.code_point, c.code_point);
        EXPECT_EQ(decoded.length, c.length);
    }
}

// The second byte's range narrows after E0, ED, F0 and F4; C0, C1 and F5-FF start nothing.
TEST(Utf8, LeadBytesAnnounceLengthAndSecondByteRange) {
    struct Lead {
        unsigned char byte;
        std::size_t length;
        unsigned char low, high;
    };
    // Both ends of each run of lead bytes with the same rule are listed, along with the four that
    // narrow the second byte. E0 starts at A0 to shut out overlong forms, and F4 stops at 8F to
    // stay within U+10FFFF.
    for (const Lead& l : std::vector<Lead>{{0xc2, 2, 0x80, 0xbf}, {0xdf, 2, 0x80, 0xbf}, {0xe0, 3, 0xa0, 0xbf},
                                           {0xe1, 3, 0x80, 0xbf}, {0xed, 3, 0x80, 0x9f}, {0xef, 3, 0x80, 0xbf},
                                           {0xf0, 4, 0x90, 0xbf}, {0xf3, 4, 0x80, 0xbf}, {0xf4, 4, 0x80, 0x8f}}) {
        SCOPED_TRACE(static_cast<int>(l.byte));
        const std::optional<utf8::LeadByte> lead = utf8::lead_byte(l.byte);
        ASSERT_TRUE(lead.has_value());
        EXPECT_EQ(lead->length, l.length);
        EXPECT_EQ(lead->second_low, l.low);
        EXPECT_EQ(lead->second_high, l.high);
    }
    // 80 and BF are continuation bytes; the cast prints the failing byte as a number, not a
    // character.
    for (const unsigned char none : {0x80, 0xbf, 0xc0, 0xc1, 0xf5, 0xff}) EXPECT_FALSE(utf8::lead_byte(none)) << int(none);
}

}  // namespace
