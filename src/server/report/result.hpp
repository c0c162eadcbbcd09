#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/message.hpp"
#include "server/report/report.hpp"
#include "server/report/stats.hpp"

namespace tachline::report {

/// The five figures of one test as the client reported them.
struct ResultQuery {
    /// Latency text; "-" when the key is absent.
    std::string ping = "-";
    /// Download speed text; "-" when absent.
    std::string download = "-";
    /// Upload speed text; "-" when absent.
    std::string upload = "-";
    /// Bytes the client downloaded (downloadBytes); 0 when absent or unusable.
    std::uint64_t download_bytes = 0;
    /// Bytes the client says it uploaded (uploadBytes); 0 when absent or unusable. The report
    /// shows what the server received instead: a browser counts what it handed to its sockets.
    std::uint64_t upload_bytes = 0;
    /// The further figures, each left out when absent or invalid; both=1 sets `both`.
    MeasuredFigures measured;
    /// The label, by parse_label; none when absent or empty.
    std::optional<std::string> label;
    /// The test id the page's uploads named (protocol::upload_test_key); empty for none.
    std::string test_id;
};

/// A reported label: its first protocol::result_label_max code points (never part of one),
/// control and format characters written as U+FFFD as the report writes them; none when empty.
/// The text is UTF-8, as the query decoder makes it.
std::optional<std::string> parse_label(std::string_view text);

/// A reported millisecond figure: 1 to 6 digits, then optionally '.' and 1 to 3 digits; written
/// by the figure rule with the decimals it came with, or none when it has another form.
std::optional<std::string> parse_ms_figure(std::string_view text);

/// A reported per cent: 1 to 3 digits, then optionally '.' and 1 to 3 digits, at most 100;
/// written with the decimals it came with, or none when it has another form.
std::optional<std::string> parse_percent(std::string_view text);

/// A reported grade: exactly "A+", "A", "B", "C", "D" or "F".
std::optional<std::string> parse_grade(std::string_view text);

/// A reported responsiveness: 1 to 7 digits, written without leading zeros.
std::optional<std::string> parse_rpm(std::string_view text);

/// A reported byte count: optional '+', ASCII digits, at most 2^64 - 1; anything else is 0.
std::uint64_t parse_byte_count(std::string_view text);

/// The figures from the raw query text after '?', or the defaults when there is none.
ResultQuery parse_result_query(std::optional<std::string_view> query);

/// The first User-Agent value of the headers, or none.
std::optional<std::string_view> first_user_agent(const boost::beast::http::fields* headers);

/// The values of one report, from everything the handler gathered; received_bytes is the
/// server's own count of the test's uploads.
ResultReport build_result_report(const ResultQuery& query, std::uint64_t received_bytes, const http::PeerAddress& peer,
                                 std::optional<std::string_view> user_agent, const TrafficSnapshot& totals,
                                 const std::tm& server_time);

/// What one /result request gave: its figures and the report printed for it.
struct HandledResult {
    ResultQuery query;
    ResultReport report;
    /// The clock value the report's server time shows.
    std::time_t time = 0;
};

/// Records the reported figures, with the server's own count of the bytes it received of the
/// test's uploads, in the totals and prints the console report.
HandledResult report_result(const http::Request& request, std::uint64_t received_bytes);

/// The answer to every /result request.
http::Response result_answer();

/// GET /result: records the reported figures, prints the console report and answers "OK".
http::Response handle_result(const http::Request& request, std::uint64_t received_bytes);

}  // namespace tachline::report
