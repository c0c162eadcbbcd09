/*
 * Pins the startup banner line by line: blank lines, art, rules and claims. The text is cut at its
 * line feeds; fixed lines are compared as bytes, while widths and columns are measured in code
 * points, since box characters and emoji take several bytes each. Worker count and port range come
 * from the server's own constants, so changing those needs no edit here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/protocol.hpp"
#include "server/startup/banner.hpp"
#include "server/startup/listener.hpp"
#include "server/startup/runtime.hpp"

namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    // Here at is just past the last line feed; text left behind it would be missing from the
    // result. Empty text passes and gives no lines.
    EXPECT_EQ(at, text.size()) << "text must end with a line feed";
    return lines;
}

// Code points of a UTF-8 text; the banner is our own output, so it is well formed.
std::u32string code_points(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits, 0x0f for a length of 3. For ━, bytes e2 94
        // 81, cp goes 0x2, 0x94, 0x2501.
        char32_t cp = length == 1 ? lead : lead & (0xff >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        out += cp;
        i += length;
    }
    return out;
}

TEST(Banner, HasTheSeventeenLinesInTheirPlaces) {
    const std::vector<std::string> lines = split_lines(tachline::startup::banner_text());
    // Must stop the test on a mismatch, as the checks below index up to lines[16].
    ASSERT_EQ(lines.size(), 17u);
    const std::string rule = "     " + [] {
        std::string r;
        for (int i = 0; i < 86; ++i) r += "━";
        return r;
    }();
    EXPECT_EQ(lines[0], "");
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i + 1);
        const std::u32string art = code_points(lines[i]);
        EXPECT_EQ(art.substr(0, 5), U"     ");
        EXPECT_GE(art.size(), 80u);
        // 91 is the five-space margin plus the 86 characters of the rule, so the art may not stick
        // out past it.
        EXPECT_LE(art.size(), 91u);
        for (char32_t c : art) {
            EXPECT_TRUE(c == U' ' || c == U'█' || c == U'═' || c == U'║' || c == U'╔' || c == U'╗' || c == U'╚' || c == U'╝')
                << "unexpected character U+" << std::hex << static_cast<unsigned>(c);
        }
    }
    EXPECT_EQ(lines[7], rule);
    EXPECT_TRUE(lines[8].starts_with("      🚀 Blazing-Fast Network Speed Test Server | "));
    EXPECT_GT(code_points(lines[8]).back(), U'\x2000') << "the credit ends with an emoji";
    EXPECT_EQ(lines[9], "");
    EXPECT_TRUE(lines[10].starts_with("     ⚡ "));
    // The claims name what the server really runs with.
    EXPECT_TRUE(lines[10].ends_with(", " + std::to_string(tachline::startup::worker_threads) + " worker threads"))
        << lines[10];
    EXPECT_TRUE(lines[11].starts_with("     🔒 "));
    EXPECT_EQ(lines[12], "     🌐 Dual-Stack Ready - Full IPv4/IPv6 support with intelligent routing");
    EXPECT_EQ(lines[13], "     📊 Real-Time Analytics - Live test reports & precise traffic statistics");
    EXPECT_EQ(lines[14], "     🔧 Smart Port Fallback - Auto port detection (" + std::to_string(tachline::protocol::port_first) +
                             "-" + std::to_string(tachline::protocol::port_last) + "), zero-config deploy");
    EXPECT_EQ(lines[15], rule);
    EXPECT_EQ(lines[16], "    ");
}

TEST(Banner, ArtLinesStartTheirLettersInTheSameColumn) {
    const std::vector<std::string> lines = split_lines(tachline::startup::banner_text());
    std::size_t first_column = std::u32string::npos;
    // An all-space line yields npos, the largest value, and so cannot lower the minimum. Columns
    // count from zero: 5 is right behind the margin.
    for (int i = 1; i <= 6; ++i) first_column = std::min(first_column, code_points(lines[i]).find_first_not_of(U' '));
    EXPECT_EQ(first_column, 5u);
}

}  // namespace
