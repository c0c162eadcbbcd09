#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tachline::report {

/// What a client measured beyond the five figures, as the report writes it; each only when the
/// client sent it in a valid form. Their rows follow the upload speed.
struct MeasuredFigures {
    /// Jitter and the loaded round trips in ms, by the figure rule.
    std::optional<std::string> jitter;
    std::optional<std::string> loaded_down;
    std::optional<std::string> loaded_up;
    /// "A+" to "F".
    std::optional<std::string> grade;
    /// Round trips per minute, whole.
    std::optional<std::string> rpm;
    /// Both directions ran at once.
    bool both = false;
    /// Loss of the datagram stream towards the client and the server, per cent, and the 99th
    /// percentile of each direction's delay variation in ms.
    std::optional<std::string> loss_down, loss_up, ipdv_down, ipdv_up;
};

/// Everything one console test report shows.
struct ResultReport {
    /// Local date and time the result was handled.
    std::tm server_time{};
    /// Browser label derived from the User-Agent.
    std::string client_kind;
    std::string client_address;
    /// Latency text as the client sent it.
    std::string ping;
    /// Download speed text as the client sent it.
    std::string download;
    /// Upload speed text as the client sent it.
    std::string upload;
    /// This test's downloaded bytes in gigabytes.
    double sent_gb = 0;
    /// This test's uploaded bytes in gigabytes.
    double received_gb = 0;
    /// Results handled so far, this one included.
    std::uint64_t tests = 0;
    /// All downloaded bytes so far in gigabytes.
    double total_sent_gb = 0;
    /// All uploaded bytes so far in gigabytes.
    double total_received_gb = 0;
    MeasuredFigures measured;
    /// The tester's name for the test, made safe for the terminal; none when none was given.
    std::optional<std::string> label;
};

/// Columns a figure text (ping, download, upload) takes at most, so a long query cannot widen
/// every line of a report into megabytes.
inline constexpr std::size_t figure_columns = 32;

/// Terminal columns of UTF-8 text: 1 per code point below U+0080, 2 for every other.
std::size_t display_width(std::string_view text);

/// "║ " text, blanks up to inner width W, " ║" (no line feed).
std::string pad_row(std::string_view text, std::size_t width);

/// The title centred in inner width W, the odd blank on the right (no line feed).
std::string center_row(std::string_view title, std::size_t width);

/// Control code points (U+0000-U+001F, U+007F-U+009F) and the invisible format characters that
/// reorder or hide text (U+200B-U+200F, U+202A-U+202E, U+2060-U+2064, U+2066-U+2069, U+FEFF)
/// of UTF-8 text written as U+FFFD; bytes that are not UTF-8 pass unchanged.
std::string replace_control_chars(std::string_view text);

/// The text itself when it takes at most `columns` display columns, else its longest prefix
/// of whole code points that leaves room for a closing "…", then "…".
std::string cut_to_width(std::string_view text, std::size_t columns);

/// Fixed-point text with exactly `digits` fraction digits, correctly rounded, ties to even.
std::string fixed_ties_to_even(double value, int digits);

/// The report's lines, each ending in its line feed; the last is the lone line feed.
std::vector<std::string> render_result_report(const ResultReport& report);

/// The whole report as one text: its lines one after the other.
std::string result_report_text(const ResultReport& report);

/// Hands the whole report to the console writer, which writes it in one piece.
void print_result_report(const ResultReport& report);

/// The local broken-down time of a clock value in the machine's time zone.
std::tm local_time(std::time_t when);

}  // namespace tachline::report
