#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/qr_decode.hpp"
#include "server/startup/qr_code.hpp"

namespace tachline::startup {
namespace {

using testing::decode_modules;
using testing::half_block_modules;

TEST(QrCode, AReaderGetsTheAddressBack) {
#ifndef TACHLINE_QR_CODE
    GTEST_SKIP() << "this build has no QR encoder";
#endif
    for (const std::string url : {"http://192.168.1.23:3000/", "http://[2001:db8:85a3::8a2e:370:7334]:3009/",
                                  "http://10.0.0.1:3000/"}) {
        SCOPED_TRACE(url);
        const auto lines = qr_code_lines(url);
        ASSERT_TRUE(lines);
        EXPECT_EQ(decode_modules(half_block_modules(*lines), ::testing::TempDir()), url);
    }
}

TEST(QrCode, BlackOnWhiteWithItsQuietZoneWhateverTheTerminalsColours) {
#ifndef TACHLINE_QR_CODE
    GTEST_SKIP() << "this build has no QR encoder";
#endif
    const auto lines = qr_code_lines("http://192.168.1.23:3000/");
    ASSERT_TRUE(lines);
    // Every line sets black on white itself and gives the terminal its colours back.
    for (const std::string& line : *lines) {
        EXPECT_TRUE(line.starts_with("\x1b[30;47m")) << line;
        EXPECT_TRUE(line.ends_with("\x1b[0m\n")) << line;
    }
    const auto rows = half_block_modules(*lines);
    const std::size_t side = rows.front().size();
    // A version 2 code, 25 modules, with four light ones on every side; the odd row left over
    // at the bottom is light as well.
    EXPECT_EQ(side, 25u + 2 * qr_quiet_zone);
    ASSERT_EQ(rows.size(), side + 1);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        ASSERT_EQ(rows[y].size(), side) << y;
        for (std::size_t x = 0; x < side; ++x) {
            const bool margin = y < qr_quiet_zone || y >= side - qr_quiet_zone || x < qr_quiet_zone || x >= side - qr_quiet_zone;
            if (margin) {
                EXPECT_FALSE(rows[y][x]) << "row " << y << " column " << x;
            }
        }
    }
    // The finder pattern's corner module is dark: the code is drawn dark on light, not inverted.
    EXPECT_TRUE(rows[qr_quiet_zone][qr_quiet_zone]);
    // A reader sees nothing in the inverted picture that a light-on-dark drawing would give.
    auto inverted = rows;
    for (auto& row : inverted) row.flip();
    EXPECT_EQ(decode_modules(inverted, ::testing::TempDir()), "");
}

TEST(QrCode, TextTooLongForAnyCodeHasNone) {
#ifndef TACHLINE_QR_CODE
    GTEST_SKIP() << "this build has no QR encoder";
#endif
    EXPECT_FALSE(qr_code_lines(std::string(8000, 'a')));
}

}  // namespace
}  // namespace tachline::startup
