/*
 * Checks the boxed text report from its parts up to the whole: rounding, column width, padding,
 * cutting and control characters each have a table, and the rendering tests then combine them.
 * Most rendering tests take a fresh sample from third_test, change a few fields and pick lines by
 * index, so the row order is part of what they check. A code point below U+0080 counts one column
 * and any other two. The widest row sets the inner width W, and a frame line holds W + 2 bars. The
 * time zone test changes the process environment and puts it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "server/report/report.hpp"
#include "server/report/stats.hpp"

namespace {

using tachline::report::bytes_to_gb;
using tachline::report::center_row;
using tachline::report::cut_to_width;
using tachline::report::display_width;
using tachline::report::fixed_ties_to_even;
using tachline::report::local_time;
using tachline::report::pad_row;
using tachline::report::render_result_report;
using tachline::report::replace_control_chars;
using tachline::report::result_report_text;
using tachline::report::ResultReport;

// Three bytes in UTF-8, but two columns in the width count.
const std::string fffd(tachline::utf8::replacement_character);

// std::tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2. Weekday,
// day of the year and the daylight flag stay zero; the report row shows only the date and the
// time.
std::tm broken_down(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

// The figures of the third test of a run: Chrome 120 at 192.168.1.20:52311.
ResultReport third_test() {
    // The label and the measured figures are left unset, so this report has no optional rows. A
    // gigabyte is 2^30 bytes here: 1234567890 bytes are 1.1498 and print as 1.150.
    return {
        .server_time = broken_down(2025, 3, 1, 14, 5, 9),
        .client_kind = "Chrome / 120.0",
        .client_address = "192.168.1.20:52311",
        .ping = "1.2",
        .download = "941.37",
        .upload = "87.05",
        .sent_gb = bytes_to_gb(1234567890),
        .received_gb = bytes_to_gb(98765432),
        .tests = 3,
        .total_sent_gb = bytes_to_gb(3456789012),
        .total_received_gb = bytes_to_gb(300000000),
    };
}

// The count constructor of std::string repeats a single byte, while "═" is three bytes long.
std::string repeat(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// The widest row is the server time with 12 + 19 = 31 columns, so the frames hold 33 bars and the
// 11-column title gets 10 blanks on each side. The IP and Ping labels fill 11 columns with their
// blanks, the other labels 12. The closing blank line makes 17 lines in all, indexes 0 to 16.
TEST(RenderResultReport, MatchesTheWorkedExampleByteForByte) {
    const std::string expected =
        "╔═════════════════════════════════╗\n"
        "║           📊 测速结果           ║\n"
        "╠═════════════════════════════════╣\n"
        "║ 服务器时间: 2025-03-01 14:05:09 ║\n"
        "║ 客户端类型: Chrome / 120.0      ║\n"
        "║ IP 地址:   192.168.1.20:52311   ║\n"
        "║ Ping:      1.2 ms               ║\n"
        "║ 下载速度:   941.37 Mbps         ║\n"
        "║ 上传速度:   87.05 Mbps          ║\n"
        "╠═════════════════════════════════╣\n"
        "║ 累计测试:   3 次                ║\n"
        "║ 本次发送:   1.150 GB            ║\n"
        "║ 本次接收:   0.092 GB            ║\n"
        "║ 累计发送:   3.22 GB             ║\n"
        "║ 累计接收:   0.28 GB             ║\n"
        "╚═════════════════════════════════╝\n"
        "\n";
    EXPECT_EQ(result_report_text(third_test()), expected);
}

// Six figures give five rows, because the grade and the RPM share one. None of the rows is wider
// than 31 columns, so the box keeps its width and the other lines stay byte for byte the same.
TEST(RenderResultReport, MeasuredFiguresAddRowsAfterTheUploadSpeed) {
    ResultReport report = third_test();
    report.measured.jitter = "0.4";
    report.measured.loaded_down = "62.0";
    report.measured.loaded_up = "118";
    report.measured.grade = "C";
    report.measured.rpm = "714";
    report.measured.both = true;
    // The plain report's lines, unchanged, with five rows after the upload speed.
    std::vector<std::string> expected = render_result_report(third_test());
    // The insertion below relies on index 8 being the upload row and 9 the separator, so the test
    // stops here if the layout has moved.
    ASSERT_EQ(expected[8], "║ 上传速度:   87.05 Mbps          ║\n");
    expected.insert(expected.begin() + 9, {
                                              "║ 抖动:       0.4 ms              ║\n",
                                              "║ 下载时延迟: 62.0 ms             ║\n",
                                              "║ 上传时延迟: 118 ms              ║\n",
                                              "║ 延迟评级:   C (714 RPM)         ║\n",
                                              "║ 双向同测:   是                  ║\n",
                                          });
    EXPECT_EQ(render_result_report(report), expected);
}

// The jitter is set together with the label to show that the label comes after the measured rows,
// just before the separator.
TEST(RenderResultReport, ALabelAddsItsRowLastAndNoLabelNone) {
    ResultReport report = third_test();
    ASSERT_EQ(render_result_report(report).size(), 17u);
    report.label = "kitchen, 5 GHz";
    report.measured.jitter = "0.4";
    std::vector<std::string> expected = render_result_report(third_test());
    expected.insert(expected.begin() + 9, {"║ 抖动:       0.4 ms              ║\n", "║ 标签:       kitchen, 5 GHz      ║\n"});
    EXPECT_EQ(render_result_report(report), expected);
    // A label of 64 wide characters is cut like the other texts a client chose (15 of them
    // and an ellipsis in 32 columns), and the box keeps its width.
    std::string wide, kept;
    for (int i = 0; i < 64; ++i) wide += "标";
    for (int i = 0; i < 15; ++i) kept += "标";
    report.label = wide;
    const std::vector<std::string> lines = render_result_report(report);
    EXPECT_EQ(lines[10], "║ 标签:       " + kept + "\xe2\x80\xa6 ║\n");
    // The label row is now the widest with 12 + 32 = 44 columns, and the jitter row above it must
    // be padded to match. Both end in a newline, so its one column cancels out.
    EXPECT_EQ(display_width(lines[10]), display_width(lines[9]));
}

TEST(RenderResultReport, EachMeasuredFigureHasItsRowAlone) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas capture nothing.
        void (*set)(ResultReport&);
        std::string row;
    };
    const std::vector<Case> cases = {
        {"jitter", [](ResultReport& r) { r.measured.jitter = "0.02"; }, "║ 抖动:       0.02 ms             ║\n"},
        {"loaded down", [](ResultReport& r) { r.measured.loaded_down = "1.5"; }, "║ 下载时延迟: 1.5 ms              ║\n"},
        {"loaded up", [](ResultReport& r) { r.measured.loaded_up = "250"; }, "║ 上传时延迟: 250 ms              ║\n"},
        {"grade", [](ResultReport& r) { r.measured.grade = "A+"; }, "║ 延迟评级:   A+                  ║\n"},
        {"rpm", [](ResultReport& r) { r.measured.rpm = "30000"; }, "║ 延迟评级:   30000 RPM           ║\n"},
        {"both", [](ResultReport& r) { r.measured.both = true; }, "║ 双向同测:   是                  ║\n"},
        {"stream both ways",
         [](ResultReport& r) {
             // All four stream figures go into one row, download before upload. It takes 47
             // columns, more than the 31 of the server time, so this case also widens the box.
             r.measured.loss_down = "2.0", r.measured.loss_up = "0.5";
             r.measured.ipdv_down = "1.3", r.measured.ipdv_up = "0.81";
         },
         "║ 丢包与抖动: 下行 2.0% 1.3 ms, 上行 0.5% 0.81 ms ║\n"},
        {"stream loss alone", [](ResultReport& r) { r.measured.loss_up = "0"; }, "║ 丢包与抖动: 上行 0%             ║\n"},
        {"stream delay variation alone", [](ResultReport& r) { r.measured.ipdv_down = "4.5"; },
         "║ 丢包与抖动: 下行 4.5 ms         ║\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultReport report = third_test();
        c.set(report);
        const auto lines = render_result_report(report);
        // One row more than the plain 17. The test stops on any other count, because the indexes
        // below depend on it.
        ASSERT_EQ(lines.size(), 18u);
        EXPECT_EQ(lines[9], c.row);
        // the separator below spans the row's width: "║ " text " ║" is two columns more than its "═"s
        std::string separator = "╠";
        // The width of c.row includes one column for its newline. A 31-column row measures 31 + 6
        // + 1 = 38, and 38 - 5 gives the 33 bars.
        for (std::size_t i = 0; i + 5 < display_width(c.row); ++i) separator += "═";
        EXPECT_EQ(lines[10], separator + "╣\n");
    }
}

TEST(RenderResultReport, EveryLineIsOneWholeLine) {
    const auto lines = render_result_report(third_test());
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // Needed before the check below: for an empty line find returns npos and size() - 1 wraps
        // round to the same value, so the line would pass.
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
    // The blank line that parts one report from the next is an entry of its own.
    EXPECT_EQ(lines.back(), "\n");
}

// An absent figure is the text "-" and still gets its unit. An empty client kind keeps its row,
// filled with blanks, so the later indexes do not shift.
TEST(RenderResultReport, AbsentFiguresAndEmptyClientKind) {
    ResultReport report = third_test();
    report.client_kind = "";
    report.ping = report.download = report.upload = "-";
    report.sent_gb = report.received_gb = 0;
    const auto lines = render_result_report(report);
    EXPECT_EQ(lines[4], "║ 客户端类型:                     ║\n");
    EXPECT_EQ(lines[6], "║ Ping:      - ms                 ║\n");
    EXPECT_EQ(lines[7], "║ 下载速度:   - Mbps              ║\n");
    EXPECT_EQ(lines[8], "║ 上传速度:   - Mbps              ║\n");
    EXPECT_EQ(lines[11], "║ 本次发送:   0.000 GB            ║\n");
    EXPECT_EQ(lines[12], "║ 本次接收:   0.000 GB            ║\n");
}

TEST(RenderResultReport, LongClientKindWidensEveryLine) {
    ResultReport report = third_test();
    report.client_kind = std::string(120, 'k');
    const auto lines = render_result_report(report);
    // Row 2 is 12 + 120 = 132 columns, so W = 132 and frames hold 134 "═".
    const std::string bar = repeat("═", 134);
    EXPECT_EQ(lines[0], "╔" + bar + "╗\n");
    EXPECT_EQ(lines[2], "╠" + bar + "╣\n");
    EXPECT_EQ(lines[9], "╠" + bar + "╣\n");
    EXPECT_EQ(lines[15], "╚" + bar + "╝\n");
    // The title takes 11 of the 132 columns; the other 121 are split into 60 on the left and 61 on
    // the right.
    EXPECT_EQ(lines[1], "║ " + std::string(60, ' ') + "📊 测速结果" + std::string(61, ' ') + " ║\n");
    EXPECT_EQ(lines[3], "║ 服务器时间: 2025-03-01 14:05:09" + std::string(101, ' ') + " ║\n");
    EXPECT_EQ(lines[4], "║ 客户端类型: " + report.client_kind + " ║\n");
    EXPECT_EQ(lines[14], "║ 累计接收:   0.28 GB" + std::string(132 - 19, ' ') + " ║\n");
    for (std::size_t i : {1, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14}) {
        SCOPED_TRACE(i);
        // "║ " and " ║" add 2 + 2 columns each side as the frame characters count 2.
        EXPECT_EQ(display_width(lines[i]) - 1, 132 + 6);
    }
}

// The address row makes W = 32, which leaves 32 - 11 = 21 blanks for the title: half of that
// rounds down to 10 on the left, and 11 go to the right.
TEST(RenderResultReport, OddTitlePaddingPutsTheExtraBlankOnTheRight) {
    ResultReport report = third_test();
    report.client_address = "192.168.100.200:52311";  // 11 + 21 = 32 columns
    const auto lines = render_result_report(report);
    EXPECT_EQ(lines[0], "╔" + repeat("═", 34) + "╗\n");
    EXPECT_EQ(lines[1], "║ " + std::string(10, ' ') + "📊 测速结果" + std::string(11, ' ') + " ║\n");
    EXPECT_EQ(lines[5], "║ IP 地址:   192.168.100.200:52311 ║\n");
}

// This test's amounts have three decimals and the totals two, so a tie is needed for each: 2^26
// bytes are 0.0625 and give 0.062, and 3.125 gives 3.12.
TEST(RenderResultReport, GigabytesAreCorrectlyRoundedWithTiesToEven) {
    ResultReport report = third_test();
    report.sent_gb = bytes_to_gb(67108864);                    // exactly 0.0625
    // As a double this rounds up to 2^64, and divided by 2^30 it is exactly 2^34 = 17179869184.
    report.received_gb = bytes_to_gb(18446744073709551615u);  // 2^64 - 1 bytes
    report.total_sent_gb = bytes_to_gb(3355443200);           // exactly 3.125
    report.total_received_gb = bytes_to_gb(18446744073709551615u);
    const auto lines = render_result_report(report);
    EXPECT_EQ(lines[11], "║ 本次发送:   0.062 GB            ║\n");
    EXPECT_EQ(lines[12], "║ 本次接收:   17179869184.000 GB  ║\n");
    EXPECT_EQ(lines[13], "║ 累计发送:   3.12 GB             ║\n");
    EXPECT_EQ(lines[14], "║ 累计接收:   17179869184.00 GB   ║\n");
}

// Only a value whose stored binary form lies exactly halfway is a tie, and it goes to the even
// digit: 3.125 gives 3.12, but 3.375 gives 3.38. A literal such as 0.005 has no exact double, so
// its direction depends on which side the nearest double falls.
TEST(FormatFixed, RoundsTheExactBinaryValue) {
    struct Case {
        double value;
        int digits;
        std::string expected;
    };
    const Case cases[] = {
        {0.0, 3, "0.000"},
        {0.0625, 3, "0.062"},
        {0.1875, 3, "0.188"},   // tie rounds up to the even digit
        {3.125, 2, "3.12"},
        {3.375, 2, "3.38"},
        {0.005, 2, "0.01"},     // the double is just above 0.005
        {0.015, 2, "0.01"},     // the double is just below 0.015
        {2.675, 2, "2.67"},     // just below, though it reads like a tie
        {0.9995, 3, "1.000"},   // carries into the integer part
        {1.0, 2, "1.00"},
        {0x1p34, 3, "17179869184.000"},
        {1e20, 2, "100000000000000000000.00"},  // all integer digits, no exponent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(fixed_ties_to_even(c.value, c.digits), c.expected);
    }
}

// Padding, centring and cutting are all measured by this rule, so a change to it moves every row.
// The title shows the sum: 2 for the symbol, 1 for the blank and 8 for four characters make 11.
TEST(DisplayWidth, CountsTwoColumnsForEveryCodePointFromU0080) {
    struct Case {
        std::string text;
        std::size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"abc 1.2", 7},
        {"\t", 1},
        {"\xc3\xa9", 2},                 // é
        {"e\xcc\x81", 3},                // e + combining acute: code points, not graphemes
        {"测速", 4},
        {"📊", 2},
        {"📊 测速结果", 11},
        {"服务器时间: 2025-03-01 14:05:09", 31},
        {"═", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display_width(c.text), c.width);
    }
}

// Neither helper adds the newline. In 5 columns "测" takes 2 and gets 3 blanks. A text wider than
// the given width gets no blanks and runs past it, so the width must be worked out from the widest
// row beforehand.
TEST(PadRow, FillsToTheInnerWidthAndNeverCuts) {
    EXPECT_EQ(pad_row("abc", 5), "║ abc   ║");
    EXPECT_EQ(pad_row("测", 5), "║ 测    ║");
    EXPECT_EQ(pad_row("abcde", 5), "║ abcde ║");
    EXPECT_EQ(pad_row("abcdefg", 5), "║ abcdefg ║");
    EXPECT_EQ(center_row("📊 测速结果", 20), "║ " + std::string(4, ' ') + "📊 测速结果" + std::string(5, ' ') + " ║");
    EXPECT_EQ(center_row("📊 测速结果", 11), "║ 📊 测速结果 ║");
    EXPECT_EQ(center_row("📊 测速结果", 5), "║ 📊 测速结果 ║");
}

// The unit is the code point, not the byte: the two bytes of U+0080 become one replacement. Tab,
// carriage return and newline are replaced too, since each would break the box. The format
// characters covered are U+200B to U+200F, U+202A to U+202E, U+2060 to U+2064, U+2066 to U+2069
// and U+FEFF.
TEST(ReplaceControlChars, WritesEveryControlCodePointAsReplacementCharacter) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"12.5", "12.5"},
        {"12+3", "12+3"},
        {"12 3", "12 3"},
        {"caf\xc3\xa9 \xe6\xb5\x8b", "caf\xc3\xa9 \xe6\xb5\x8b"},
        {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},  // U+00A0, U+00BF are not controls
        {"~", "~"},
        {"\x1b[2J", fffd + "[2J"},
        {"1\n2\r3\t4", "1" + fffd + "2" + fffd + "3" + fffd + "4"},
        {std::string("a\0b", 3), "a" + fffd + "b"},
        {"\x1f\x20", fffd + " "},
        {"\x7f", fffd},
        {"\xc2\x80x\xc2\x9b", fffd + "x" + fffd},  // U+0080 and the C1 control sequence introducer
        {"\xc2\x9f\xc2\xa0", fffd + "\xc2\xa0"},
        // Invisible format characters that reorder or hide text, each range at both ends,
        // and their visible neighbours, which pass.
        {"\xe2\x80\x8a|\xe2\x80\x8b|\xe2\x80\x8f|\xe2\x80\x90", "\xe2\x80\x8a|" + fffd + "|" + fffd + "|\xe2\x80\x90"},
        {"\xe2\x80\xa9|\xe2\x80\xaa|\xe2\x80\xae|\xe2\x80\xaf", "\xe2\x80\xa9|" + fffd + "|" + fffd + "|\xe2\x80\xaf"},
        {"\xe2\x81\x9f|\xe2\x81\xa0|\xe2\x81\xa4|\xe2\x81\xa5", "\xe2\x81\x9f|" + fffd + "|" + fffd + "|\xe2\x81\xa5"},
        {"\xe2\x81\xa6|\xe2\x81\xa9|\xe2\x81\xaa", fffd + "|" + fffd + "|\xe2\x81\xaa"},
        {"\xef\xbb\xbe|\xef\xbb\xbf|\xef\xbc\x80", "\xef\xbb\xbe|" + fffd + "|\xef\xbc\x80"},
        // Bytes that are not UTF-8 pass as they are, a control after them is still caught.
        {"\xe2\x80\x1b\xff", "\xe2\x80" + fffd + "\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(replace_control_chars(c.text), c.expected);
    }
}

// A text that fits is returned unchanged. Otherwise two columns are set aside for the ellipsis and
// whole code points are taken while they fit: three 2-column symbols in 5 columns leave room for
// 3, so one symbol stays. With a width of 1 the ellipsis is still written, although it counts two.
TEST(CutToWidth, KeepsWholeCodePointsAndEndsInAnEllipsis) {
    struct Case {
        std::string text;
        std::size_t columns;
        std::string expected;
    };
    const std::string ellipsis = "\u2026";
    const Case cases[] = {
        {"", 32, ""},
        {std::string(32, '9'), 32, std::string(32, '9')},
        // The ellipsis counts two columns, as every code point from U+0080 does.
        {std::string(33, '9'), 32, std::string(30, '9') + ellipsis},
        {std::string(60000, '9'), 32, std::string(30, '9') + ellipsis},
        {std::string(16, 'x') + "测", 32, std::string(16, 'x') + "测"},
        {"测" + std::string(31, 'x'), 32, "测" + std::string(28, 'x') + ellipsis},
        // A wide character that would end past the room is left out whole.
        {std::string(29, 'x') + "测测", 32, std::string(29, 'x') + ellipsis},
        {"\xf0\x9f\x93\x8a\xf0\x9f\x93\x8a\xf0\x9f\x93\x8a", 5, "\xf0\x9f\x93\x8a" + ellipsis},
        {"abc", 1, ellipsis},
    };
    for (const Case& c : cases) {
        // One case is 60000 bytes long, so only its start goes into the trace.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(cut_to_width(c.text, c.columns), c.expected);
    }
}

TEST(RenderResultReport, FigureTextsAreCutToThirtyTwoColumns) {
    ResultReport report = third_test();
    report.ping = std::string(100000, '1');
    // Replacement comes before the cut: 2 columns for the replacement, 28 digits and 2 for the
    // ellipsis make 32. In the other order the escape would count one column, 29 digits would
    // stay, and replacing it afterwards would give 33.
    report.download = "\x1b" + std::string(40, '2');
    // Exactly at the limit, so it stays whole.
    report.upload = std::string(32, '3');
    const auto lines = render_result_report(report);
    // The widest rows are the speeds': 12 + 32 + 5 columns.
    EXPECT_EQ(lines[0], "╔" + repeat("═", 51) + "╗\n");
    // This row has 11 + 32 + 3 = 46 columns and gets three blanks to reach 49, besides the one
    // that belongs to the frame.
    EXPECT_EQ(lines[6], "║ Ping:      " + std::string(30, '1') + "\u2026 ms    ║\n");
    // The replacement character is counted before the cut.
    EXPECT_EQ(lines[7], "║ 下载速度:   " + fffd + std::string(28, '2') + "\u2026 Mbps ║\n");
    EXPECT_EQ(lines[8], "║ 上传速度:   " + std::string(32, '3') + " Mbps ║\n");
    // A figure of 100000 characters must not make the report grow with it. The client kind has no
    // such cut, as the test with 120 letters shows.
    EXPECT_LT(result_report_text(report).size(), 2000u);
}

TEST(RenderResultReport, ControlCharactersInClientTextsCannotReachTheTerminal) {
    ResultReport report = third_test();
    report.ping = "1\n\x1b]0;owned\x07";
    report.download = "9\r";
    // The literal is split because a hex escape takes every hex digit that follows: joined, the 2
    // would become part of the escape.
    report.upload = "\xc2\x9b" "2J";
    const auto lines = render_result_report(report);
    // A replacement counts two columns: the ping row is 11 + 15 + 3 = 29 columns wide.
    EXPECT_EQ(lines[6], "║ Ping:      1" + fffd + fffd + "]0;owned" + fffd + " ms   ║\n");
    EXPECT_EQ(lines[7], "║ 下载速度:   9" + fffd + " Mbps" + std::string(11, ' ') + " ║\n");
    EXPECT_EQ(lines[8], "║ 上传速度:   " + fffd + "2J Mbps" + std::string(10, ' ') + " ║\n");
    // The last byte is left out because it is the line's own newline. The cast matters where char
    // is signed: bytes of UTF-8 text would be negative there and fail the comparison.
    for (const std::string& line : lines) {
        for (char c : line.substr(0, line.size() - 1)) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    }
}

// The row has 11 + 2 + 3 = 16 columns, which leaves 15 blanks before the frame's own.
TEST(RenderResultReport, PingWithAccentedLetterCountsItTwice) {
    ResultReport report = third_test();
    report.ping = "\xc3\xa9";
    EXPECT_EQ(render_result_report(report)[6], "║ Ping:      \xc3\xa9 ms                ║\n");
}

TEST(LocalTime, UsesTheMachineTimeZone) {
    const char* saved = std::getenv("TZ");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    // The sign in a POSIX zone is reversed: XYZ-8 is eight hours ahead of UTC. The time passed
    // below is 01:01:05 UTC on 2 January 1970, so the row must show 09:01:05.
    setenv("TZ", "XYZ-8", 1);
    tzset();
    ResultReport report = third_test();
    report.server_time = local_time(86400 + 3600 + 65);
    // A variable that was not set is removed again rather than left empty, so later tests see the
    // environment as it was.
    if (previous)
        setenv("TZ", previous->c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library drop the test zone. The broken-down time was taken before this, so
    // restoring the zone does not change it.
    tzset();
    EXPECT_EQ(render_result_report(report)[3], "║ 服务器时间: 1970-01-02 09:01:05 ║\n");
}

}  // namespace
