/*
 * Turns the query of a /result request into figures, adds them to the running totals and prints
 * the console report. The decoded pairs pass through small lookup helpers, which settle what an
 * absent key means, and for most figures on to parsers that accept one exact form. Ping and the
 * two speeds are kept as sent. Recording comes before the report is built, because the report
 * shows totals that already include this test. The totals live in process_stats; a figure in the
 * wrong form is left out or becomes 0, and the answer stays the same.
 */
#include "server/report/result.hpp"

#include <charconv>
#include <ctime>
#include <limits>

#include "common/figures.hpp"
#include "common/utf8.hpp"
#include "protocol/protocol.hpp"
#include "server/http/address_text.hpp"
#include "server/http/query.hpp"
#include "server/report/client_kind.hpp"

namespace tachline::report {
namespace {

// The dash stands for an absent key alone: a key sent with an empty value gives an empty text.
std::string text_or_dash(const http::QueryMap& pairs, std::string_view key) {
    const auto found = pairs.find(key);
    return found == pairs.end() ? "-" : found->second;
}

std::uint64_t byte_count_of(const http::QueryMap& pairs, std::string_view key) {
    const auto found = pairs.find(key);
    return found == pairs.end() ? 0 : parse_byte_count(found->second);
}

// An absent key and a value that parse refuses both come back as none, so callers cannot tell them
// apart.
template <typename Parse>
std::optional<std::string> checked(const http::QueryMap& pairs, std::string_view key, Parse parse) {
    const auto found = pairs.find(key);
    if (found == pairs.end()) return std::nullopt;
    return parse(found->second);
}

/// A flag is set by the value "1" alone.
bool flag_set(const http::QueryMap& pairs, std::string_view key) {
    const auto found = pairs.find(key);
    return found != pairs.end() && found->second == "1";
}

/// The count of leading ASCII digits.
std::size_t digits_at_start(std::string_view text) {
    std::size_t count = 0;
    while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
    return count;
}

/// A figure as a sender writes it: 1 to `most_whole` digits, then optionally '.' and 1 to 3
/// digits; its value and its decimals, or none for any other form.
struct DecimalFigure {
    double value = 0;
    int decimals = 0;
};

// "12.50" has whole = 2 and decimals = 2, and 2 + 1 + 2 is its full length, so it gives 12.5 with
// 2 decimals. ".5", "5.", "-1" and "1.2345" give none.
std::optional<DecimalFigure> decimal_figure(std::string_view text, std::size_t most_whole) {
    const std::size_t whole = digits_at_start(text);
    if (whole < 1 || whole > most_whole) return std::nullopt;
    std::size_t decimals = 0;
    if (whole < text.size()) {
        if (text[whole] != '.') return std::nullopt;
        decimals = digits_at_start(text.substr(whole + 1));
        // The length comparison refuses anything after the decimals, such as a unit or an
        // exponent.
        if (decimals < 1 || decimals > 3 || whole + 1 + decimals != text.size()) return std::nullopt;
    }
    DecimalFigure figure{.decimals = static_cast<int>(decimals)};
    // The result code needs no check, since the form is already proved. from_chars also ignores
    // the locale, so '.' is the decimal point everywhere.
    std::from_chars(text.data(), text.data() + text.size(), figure.value);
    return figure;
}

}  // namespace

std::optional<std::string> parse_ms_figure(std::string_view text) {
    const auto figure = decimal_figure(text, 6);
    if (!figure) return std::nullopt;
    return figures::ms_text(figure->value, figure->decimals);
}

std::optional<std::string> parse_percent(std::string_view text) {
    const auto figure = decimal_figure(text, 3);
    // Three whole digits still allow 999, so the value is tested as well: "100.000" passes and
    // "100.001" does not.
    if (!figure || figure->value > 100) return std::nullopt;
    return figures::fixed_ties_up(figure->value, figure->decimals);
}

std::optional<std::string> parse_grade(std::string_view text) {
    // The match is exact, so "a" or "A " gives none.
    for (std::string_view grade : {"A+", "A", "B", "C", "D", "F"}) {
        if (text == grade) return std::string(grade);
    }
    return std::nullopt;
}

std::optional<std::string> parse_rpm(std::string_view text) {
    const std::size_t count = digits_at_start(text);
    // Seven digits at most cannot overflow the 64-bit value. Going through the number drops
    // leading zeros: "0070" becomes "70" and "000" becomes "0".
    if (count < 1 || count > 7 || count != text.size()) return std::nullopt;
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return std::to_string(value);
}

std::uint64_t parse_byte_count(std::string_view text) {
    // Only one sign is skipped; in "++5" the second '+' is no digit and makes the result 0.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because the product could wrap. With value
        // 1844674407370955161, digit 5 passes and gives exactly 2^64 - 1, while digit 6 lowers the
        // bound to 1844674407370955160 and the count becomes 0.
        if (value > (max - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::string> parse_label(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t end = 0;
    // Steps over whole code points, so end falls on a boundary between them. A text shorter than
    // the limit is kept entire.
    for (std::size_t count = 0; end < text.size() && count < protocol::result_label_max; ++count) {
        end += utf8::decode_first(text.substr(end)).length;
    }
    // Cutting comes before replacing, so the limit counts the code points as they were sent. The
    // result may hold more bytes than the cut text, as U+FFFD takes three.
    return replace_control_chars(text.substr(0, end));
}

ResultQuery parse_result_query(std::optional<std::string_view> query) {
    // No query gives the same values as a query with none of the keys: dashes, zeros and absent
    // figures.
    if (!query) return {};
    const http::QueryMap pairs = http::decode_form(*query);
    return {
        .ping = text_or_dash(pairs, protocol::result_ping_key),
        .download = text_or_dash(pairs, protocol::result_download_key),
        .upload = text_or_dash(pairs, protocol::result_upload_key),
        .download_bytes = byte_count_of(pairs, protocol::result_download_bytes_key),
        .upload_bytes = byte_count_of(pairs, protocol::result_upload_bytes_key),
        .measured =
            {
                .jitter = checked(pairs, protocol::result_jitter_key, parse_ms_figure),
                .loaded_down = checked(pairs, protocol::result_loaded_down_key, parse_ms_figure),
                .loaded_up = checked(pairs, protocol::result_loaded_up_key, parse_ms_figure),
                .grade = checked(pairs, protocol::result_grade_key, parse_grade),
                .rpm = checked(pairs, protocol::result_rpm_key, parse_rpm),
                .both = flag_set(pairs, protocol::result_both_key),
                .loss_down = checked(pairs, protocol::result_loss_down_key, parse_percent),
                .loss_up = checked(pairs, protocol::result_loss_up_key, parse_percent),
                .ipdv_down = checked(pairs, protocol::result_ipdv_down_key, parse_ms_figure),
                .ipdv_up = checked(pairs, protocol::result_ipdv_up_key, parse_ms_figure),
            },
        .label = checked(pairs, protocol::result_label_key, parse_label),
        .test_id = [&pairs] {
            // An absent key and an empty value both give an empty id, which means no test was
            // named.
            const auto found = pairs.find(protocol::upload_test_key);
            return found == pairs.end() ? std::string{} : found->second;
        }(),
    };
}

std::optional<std::string_view> first_user_agent(const boost::beast::http::fields* headers) {
    // The view returned further down points into the headers, so it must not outlive them or a
    // change to that field.
    if (headers == nullptr) return std::nullopt;
    const auto found = headers->find(boost::beast::http::field::user_agent);
    if (found == headers->end()) return std::nullopt;
    const auto value = found->value();
    return std::string_view(value.data(), value.size());
}

ResultReport build_result_report(const ResultQuery& query, std::uint64_t received_bytes, const http::PeerAddress& peer,
                                 std::optional<std::string_view> user_agent, const TrafficSnapshot& totals,
                                 const std::tm& server_time) {
    // The received figure comes from the server's own count, and query.upload_bytes is not shown.
    // The sent figure is the client's claim.
    return {
        .server_time = server_time,
        .client_kind = detect_client_kind(user_agent),
        .client_address = socket_address_text(peer),
        .ping = query.ping,
        .download = query.download,
        .upload = query.upload,
        .sent_gb = bytes_to_gb(query.download_bytes),
        .received_gb = bytes_to_gb(received_bytes),
        .tests = totals.tests,
        .total_sent_gb = bytes_to_gb(totals.bytes_sent),
        .total_received_gb = bytes_to_gb(totals.bytes_received),
        .measured = query.measured,
        .label = query.label,
    };
}

HandledResult report_result(const http::Request& request, std::uint64_t received_bytes) {
    ResultQuery query = parse_result_query(request.query);
    // The totals take the client's download count but the server's received count, the same pair
    // the report shows for this test.
    const TrafficSnapshot totals = process_stats.record_result(query.download_bytes, received_bytes);
    // The clock is read once, so the time returned to the caller and the one printed are the same
    // instant.
    const std::time_t when = std::time(nullptr);
    ResultReport report =
        build_result_report(query, received_bytes, request.peer, first_user_agent(request.headers), totals, local_time(when));
    print_result_report(report);
    // The query and the report are moved out only here, after building and printing have finished
    // reading them.
    return {std::move(query), std::move(report), when};
}

http::Response result_answer() { return {.content_type = "text/plain", .body_kind = http::BodyKind::bytes, .bytes = "OK"}; }

http::Response handle_result(const http::Request& request, std::uint64_t received_bytes) {
    // The handled figures are dropped here; a caller that needs them uses report_result and
    // result_answer itself.
    report_result(request, received_bytes);
    return result_answer();
}

}  // namespace tachline::report
