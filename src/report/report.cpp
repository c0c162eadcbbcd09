#include "report/report.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "console.hpp"
#include "utf8.hpp"

namespace tachline::report {
namespace {

constexpr std::string_view title = "📊 测速结果";
constexpr std::size_t minimum_width = 20;

std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

std::string frame_line(std::string_view left, std::string_view right, std::size_t width) {
    return std::string(left) + repeat("═", width + 2) + std::string(right) + "\n";
}

std::string time_text(const std::tm& time) {
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &time);
    return std::string(text, length);
}

}  // namespace

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            width += 1;
        else if (byte >= 0xc0)  // a lead byte starts one code point; continuation bytes add nothing
            width += 2;
    }
    return width;
}

std::string pad_row(std::string_view text, std::size_t width) {
    const std::size_t used = display_width(text);
    return "║ " + std::string(text) + std::string(width > used ? width - used : 0, ' ') + " ║";
}

std::string center_row(std::string_view text, std::size_t width) {
    const std::size_t blanks = width > display_width(text) ? width - display_width(text) : 0;
    const std::size_t left = blanks / 2;
    return "║ " + std::string(left, ' ') + std::string(text) + std::string(blanks - left, ' ') + " ║";
}

std::string replace_control_chars(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            safe += utf8::replacement_character;
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080-U+009F are the two-byte sequences C2 80 to C2 9F.
            safe += utf8::replacement_character;
            ++i;
        } else {
            safe += text[i];
        }
    }
    return safe;
}

std::string format_fixed(double value, int digits) {
    // to_chars works from the exact binary value, so rounding is correct and ties go to even.
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
    if (ec != std::errc{}) std::abort();
    return std::string(text, end);
}

std::array<std::string, REPORT_LINE_COUNT> render_result_report(const ResultReport& report) {
    const std::array<std::string, 11> rows = {
        "服务器时间: " + time_text(report.server_time),
        "客户端类型: " + report.client_kind,
        "IP 地址:   " + report.client_address,
        // The client's own texts must not reach the terminal as control sequences.
        "Ping:      " + replace_control_chars(report.ping) + " ms",
        "下载速度:   " + replace_control_chars(report.download) + " Mbps",
        "上传速度:   " + replace_control_chars(report.upload) + " Mbps",
        "累计测试:   " + std::to_string(report.tests) + " 次",
        "本次发送:   " + format_fixed(report.sent_gb, 3) + " GB",
        "本次接收:   " + format_fixed(report.received_gb, 3) + " GB",
        "累计发送:   " + format_fixed(report.total_sent_gb, 2) + " GB",
        "累计接收:   " + format_fixed(report.total_received_gb, 2) + " GB",
    };
    std::size_t width = minimum_width;
    for (const std::string& row : rows) width = std::max(width, display_width(row));

    std::array<std::string, REPORT_LINE_COUNT> lines;
    std::size_t n = 0;
    lines[n++] = frame_line("╔", "╗", width);
    lines[n++] = center_row(title, width) + "\n";
    lines[n++] = frame_line("╠", "╣", width);
    for (std::size_t i = 0; i < 6; ++i) lines[n++] = pad_row(rows[i], width) + "\n";
    lines[n++] = frame_line("╠", "╣", width);
    for (std::size_t i = 6; i < rows.size(); ++i) lines[n++] = pad_row(rows[i], width) + "\n";
    lines[n++] = frame_line("╚", "╝", width);
    lines[n++] = "\n";
    return lines;
}

void print_result_report(const ResultReport& report) {
    // One write per line and no lock across lines: concurrent reports may interleave by whole lines.
    for (const std::string& line : render_result_report(report)) console::out(line);
}

std::tm local_time(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

}  // namespace tachline::report
