#include "server/report/report.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <span>

#include "common/utf8.hpp"
#include "server/report/report_queue.hpp"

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

/// A text the client chose, made safe and short for the terminal.
std::string client_figure(std::string_view text) {
    return cut_to_width(replace_control_chars(text), figure_columns);
}

/// One content row: its label and the value after it, unit included.
struct Row {
    std::string_view label;
    std::string (*value)(const ResultReport&);
};

using Section = std::span<const Row>;

constexpr Row this_test_rows[] = {
    {"服务器时间: ", [](const ResultReport& r) { return time_text(r.server_time); }},
    {"客户端类型: ", [](const ResultReport& r) { return r.client_kind; }},
    {"IP 地址:   ", [](const ResultReport& r) { return r.client_address; }},
    {"Ping:      ", [](const ResultReport& r) { return client_figure(r.ping) + " ms"; }},
    {"下载速度:   ", [](const ResultReport& r) { return client_figure(r.download) + " Mbps"; }},
    {"上传速度:   ", [](const ResultReport& r) { return client_figure(r.upload) + " Mbps"; }},
};

constexpr Row running_total_rows[] = {
    {"累计测试:   ", [](const ResultReport& r) { return std::to_string(r.tests) + " 次"; }},
    {"本次发送:   ", [](const ResultReport& r) { return fixed_ties_to_even(r.sent_gb, 3) + " GB"; }},
    {"本次接收:   ", [](const ResultReport& r) { return fixed_ties_to_even(r.received_gb, 3) + " GB"; }},
    {"累计发送:   ", [](const ResultReport& r) { return fixed_ties_to_even(r.total_sent_gb, 2) + " GB"; }},
    {"累计接收:   ", [](const ResultReport& r) { return fixed_ties_to_even(r.total_received_gb, 2) + " GB"; }},
};

/// The rows of what a client measured beyond the five figures; a row whose value is absent
/// is left out, so a result without them prints the plain report.
struct ExtraRow {
    std::string_view label;
    std::optional<std::string> (*value)(const ResultReport&);
};

std::optional<std::string> with_unit(const std::optional<std::string>& value, std::string_view unit) {
    if (!value) return std::nullopt;
    return *value + std::string(unit);
}

constexpr ExtraRow measured_rows[] = {
    {"抖动:       ", [](const ResultReport& r) { return with_unit(r.measured.jitter, " ms"); }},
    {"下载时延迟: ", [](const ResultReport& r) { return with_unit(r.measured.loaded_down, " ms"); }},
    {"上传时延迟: ", [](const ResultReport& r) { return with_unit(r.measured.loaded_up, " ms"); }},
    {"延迟评级:   ",
     [](const ResultReport& r) -> std::optional<std::string> {
         if (r.measured.grade && r.measured.rpm) return *r.measured.grade + " (" + *r.measured.rpm + " RPM)";
         if (r.measured.grade) return *r.measured.grade;
         return with_unit(r.measured.rpm, " RPM");
     }},
    // The datagram stream's loss and delay variation, one direction after the other.
    {"丢包与抖动: ", [](const ResultReport& r) -> std::optional<std::string> {
         std::string text;
         auto direction = [&text](std::string_view name, const std::optional<std::string>& loss,
                                  const std::optional<std::string>& ipdv) {
             if (!loss && !ipdv) return;
             if (!text.empty()) text += ", ";
             text += std::string(name);
             if (loss) text += " " + *loss + "%";
             if (ipdv) text += " " + *ipdv + " ms";
         };
         direction("下行", r.measured.loss_down, r.measured.ipdv_down);
         direction("上行", r.measured.loss_up, r.measured.ipdv_up);
         if (text.empty()) return std::nullopt;
         return text;
     }},
    {"双向同测:   ", [](const ResultReport& r) -> std::optional<std::string> {
         if (!r.measured.both) return std::nullopt;
         return "是";
     }},
    // Cut like the other texts a client chose, so a long label cannot widen the box past a
    // terminal's width; /results keeps it whole.
    {"标签:       ", [](const ResultReport& r) -> std::optional<std::string> {
         if (!r.label) return std::nullopt;
         return client_figure(*r.label);
     }},
};

/// The report below its title: each section opens with a separator line.
constexpr Section layout[] = {this_test_rows, running_total_rows};

/// U+2026 HORIZONTAL ELLIPSIS, closing a text that was cut.
constexpr std::string_view ellipsis = "\xe2\x80\xa6";

constexpr bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

/// Code points that move or hide the text around them without showing themselves.
bool is_hidden(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range ranges[] = {
        {0x0000, 0x001f}, {0x007f, 0x009f}, {0x200b, 0x200f}, {0x202a, 0x202e},
        {0x2060, 0x2064}, {0x2066, 0x2069}, {0xfeff, 0xfeff},
    };
    return std::any_of(std::begin(ranges), std::end(ranges), [c](Range r) { return c >= r.first && c <= r.last; });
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
    while (!text.empty()) {
        const utf8::Decoded next = utf8::decode_first(text);
        if (next.code_point && is_hidden(*next.code_point))
            safe += utf8::replacement_character;
        else
            safe.append(text.substr(0, next.length));
        text.remove_prefix(next.length);
    }
    return safe;
}

std::string cut_to_width(std::string_view text, std::size_t columns) {
    if (display_width(text) <= columns) return std::string(text);
    const std::size_t room = columns - std::min(columns, display_width(ellipsis));
    // Widths as display_width counts them, cut only where a code point starts.
    std::size_t used = 0, end = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation_byte(text[i])) continue;
        const std::size_t width = display_width(text.substr(i, 1));
        if (used + width > room) break;
        used += width;
        end = i + 1;
        while (end < text.size() && is_continuation_byte(text[end])) ++end;
    }
    std::string cut(text.substr(0, end));
    cut += ellipsis;
    return cut;
}

std::string fixed_ties_to_even(double value, int digits) {
    // to_chars works from the exact binary value, so rounding is correct and ties go to even.
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
    if (ec != std::errc{}) std::abort();
    return std::string(text, end);
}

std::vector<std::string> render_result_report(const ResultReport& report) {
    std::vector<std::vector<std::string>> sections;
    std::size_t width = minimum_width;
    for (const Section& section : layout) {
        std::vector<std::string>& rows = sections.emplace_back();
        for (const Row& row : section) {
            rows.push_back(std::string(row.label) + row.value(report));
            width = std::max(width, display_width(rows.back()));
        }
        if (&section != &layout[0]) continue;
        for (const ExtraRow& row : measured_rows) {
            const std::optional<std::string> value = row.value(report);
            if (!value) continue;
            rows.push_back(std::string(row.label) + *value);
            width = std::max(width, display_width(rows.back()));
        }
    }

    std::vector<std::string> lines;
    lines.push_back(frame_line("╔", "╗", width));
    lines.push_back(center_row(title, width) + "\n");
    for (const std::vector<std::string>& rows : sections) {
        lines.push_back(frame_line("╠", "╣", width));
        for (const std::string& row : rows) lines.push_back(pad_row(row, width) + "\n");
    }
    lines.push_back(frame_line("╚", "╝", width));
    lines.push_back("\n");
    return lines;
}

std::string result_report_text(const ResultReport& report) {
    std::string text;
    for (const std::string& line : render_result_report(report)) text += line;
    return text;
}

void print_result_report(const ResultReport& report) {
    // One piece through the console writer: reports of simultaneous tests never interleave,
    // and a slow terminal never holds up the worker that handled the result.
    console::post_report(result_report_text(report));
}

}  // namespace tachline::report
