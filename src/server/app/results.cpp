/*
 * Turns a test's requests into stored results, and stored results into JSON, CSV and a live feed.
 * Downloads and uploads mark activity in the shared TransferSpans; the result request then closes
 * its address's span, settles how many bytes were received, has the report made and files a
 * StoredResult in the shared ResultStore. Readers go the other way: viewer_of decides from the key
 * and the peer address what they may see, and the text helpers render it. The key, the store and
 * the spans are function-local statics, each built at its first use and kept for the run.
 */
#include "server/app/results.hpp"

#include <array>
#include <charconv>
#include <random>

#include "common/figures.hpp"
#include "protocol/protocol.hpp"
#include "server/app/download.hpp"
#include "server/app/upload_tally.hpp"
#include "server/assets/static_files.hpp"
#include "server/http/query.hpp"

namespace tachline::app {

namespace {

namespace bhttp = boost::beast::http;

// Draws 24 bytes, four from each random word, and writes them as 32 characters. As 24 divides by
// 3, base64 needs no padding.
std::string make_key() {
    // random_device reads the system's random source on every platform this builds for.
    std::random_device source;
    std::array<unsigned char, 24> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const auto word = static_cast<std::uint32_t>(source());
        for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
    }
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string key;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes make one 24-bit group, read from the top in four steps of 6 bits.
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) key += alphabet[(group >> shift) & 63];
    }
    return key;
}

/// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day comes last: January and February belong to
    // the year before.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first: year -1 gives -400 /
    // 400, era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before it: 31 for April,
    // 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. 1970-01-01 has era 4 and day 135080 within it: 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The last two digits of a value that is not negative: 7 gives "07".
std::string two(int value) { return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)}; }

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        // Unsigned, so that bytes from 0x80 up are not taken for control characters where char is
        // signed; UTF-8 text passes unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

void append_number(std::string& out, double value) {
    char text[32];
    // to_chars writes the shortest text that reads back as the same double, whatever the locale;
    // 32 characters hold the longest one.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

template <typename T>
void append_optional(std::string& out, const std::optional<T>& value) {
    if (!value) {
        out += "null";
    } else if constexpr (std::is_same_v<T, double>) {
        append_number(out, *value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        append_json_string(out, *value);
    } else {
        // Integers such as rpm come here; the type picks the branch at compile time.
        out += std::to_string(*value);
    }
}

/// A sender's figure text as a number: digits with an optional fraction, as the page and the
/// client write them; a 0 is what they send for a figure not measured.
std::optional<double> figure_value(std::string_view text) {
    std::size_t whole = 0;
    while (whole < text.size() && text[whole] >= '0' && text[whole] <= '9') ++whole;
    // One to 12 whole digits, then nothing or a point and one to six decimals: "12.50" passes,
    // ".5" and "12." do not.
    if (whole < 1 || whole > 12) return std::nullopt;
    if (whole < text.size()) {
        // Cannot wrap below zero, as at least one character follows the whole digits.
        const std::size_t decimals = text.size() - whole - 1;
        if (text[whole] != '.' || decimals < 1 || decimals > 6) return std::nullopt;
        for (char c : text.substr(whole + 1)) {
            if (c < '0' || c > '9') return std::nullopt;
        }
    }
    double value = 0;
    // The form is checked by now, so the whole text is read and no error needs handling.
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value <= 0) return std::nullopt;
    return value;
}

std::optional<double> optional_figure(const std::optional<std::string>& text) {
    return text ? figure_value(std::string_view(*text)) : std::nullopt;
}

/// A figure the report's parser already checked, 0 included.
std::optional<double> checked_value(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Stays 0 if the text does not begin with a number, so only text that was checked before may
    // come here.
    double value = 0;
    std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
}

// In these cells an absent figure is left empty, which keeps it apart from a measured 0.
std::string percent_cell(const std::optional<double>& pct) { return pct ? figures::fixed_ties_up(*pct, 3) : ""; }
std::string ms_cell(const std::optional<double>& ms) { return ms ? figures::ms_text(*ms, 1) : ""; }
std::string mbps_cell(const std::optional<double>& mbps) { return mbps ? figures::mbps_text(*mbps) : ""; }

std::string address_text(const boost::asio::ip::address& address) { return address.to_string(); }

http::Response owned_answer(std::string body, std::string_view content_type, std::string fields) {
    auto text = std::make_shared<const std::string>(std::move(body));
    http::Response response{.content_type = content_type, .body_kind = http::BodyKind::bytes};
    // Set before the next line moves text away; owned then keeps the string alive as long as the
    // response needs it.
    response.bytes = *text;
    response.owned = std::move(text);
    response.extra_fields = std::move(fields);
    return response;
}

// Each field ends in CRLF, so a caller can append further fields directly.
std::string dropped_field(std::uint64_t dropped) {
    return "X-Results-Dropped: " + std::to_string(dropped) + "\r\nCache-Control: no-store\r\n";
}

}  // namespace

const std::string& results_key() {
    // A local static is initialised once even when several threads arrive together, so every
    // caller gets the same key.
    static const std::string key = make_key();
    return key;
}

bool key_matches(std::optional<std::string_view> query, std::string_view key) {
    if (!query || key.empty()) return false;
    const http::QueryMap pairs = http::decode_form(*query);
    const auto found = pairs.find("key");
    // The loop below indexes both texts by the key's length, so they must be equally long.
    if (found == pairs.end() || found->second.size() != key.size()) return false;
    unsigned char difference = 0;
    // Gathers the differing bits of every position and has no early exit; a single wrong bit
    // leaves the sum non-zero.
    for (std::size_t i = 0; i < key.size(); ++i) difference |= static_cast<unsigned char>(found->second[i] ^ key[i]);
    return difference == 0;
}

Viewer viewer_of(const http::Request& request) {
    // The peer address takes the same plain form as stored ones; otherwise an IPv4 client seen as
    // IPv4-mapped would not match its own results.
    return {.all = key_matches(request.query, results_key()), .own = plain_address(request.peer.address())};
}

int utc_offset_minutes(const std::tm& local, std::time_t when) {
    // Reads the local fields as if they were UTC, so that the difference to the clock is the
    // offset. tm_year counts from 1900 and tm_mon from 0.
    const std::int64_t as_utc = days_from_civil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                                static_cast<unsigned>(local.tm_mday)) * 86400 +
                                local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // Whole minutes, rounded: every zone's offset is.
    const std::int64_t seconds = as_utc - static_cast<std::int64_t>(when);
    // Rounds alike on both sides of zero: 3599 s gives 60 minutes and -3599 s gives -60.
    return static_cast<int>(seconds >= 0 ? (seconds + 30) / 60 : -((-seconds + 30) / 60));
}

std::string iso_time_text(std::time_t when, int offset_minutes) {
    // Adds the offset to the clock first; everything after it is plain calendar arithmetic that
    // asks no time zone data.
    const std::int64_t seconds = static_cast<std::int64_t>(when) + std::int64_t{offset_minutes} * 60;
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // The remainder takes the sign of the seconds. For -3600 it becomes 82800 on day -1, which is
    // 23:00 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year within the
    // era: day 135080 gives 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The month counted from March; day 306 of such a year gives 10, which is January.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year they were taken from: 369 + 1600 + 1 =
    // 1970.
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
    // The sign is written apart, so the parts are taken from the absolute value: -210 gives
    // "-03:30".
    const int offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    std::string text = std::to_string(year);
    text += "-" + two(static_cast<int>(month)) + "-" + two(static_cast<int>(day)) + "T" +
            two(static_cast<int>(rest / 3600)) + ":" + two(static_cast<int>(rest / 60 % 60)) + ":" +
            two(static_cast<int>(rest % 60));
    text += offset_minutes < 0 ? '-' : '+';
    text += two(offset / 60) + ":" + two(offset % 60);
    return text;
}

std::string result_json(const StoredResult& r) {
    std::string out;
    out.reserve(384);
    // Writes the comma before each name, so it serves only after the id and time that open the
    // object.
    auto key = [&out](std::string_view name) { out.append(",\"").append(name).append("\":"); };
    out += "{\"id\":" + std::to_string(r.id) + ",\"time\":";
    append_json_string(out, iso_time_text(r.time, r.utc_offset_minutes));
    key("label");
    append_optional(out, r.label);
    key("address");
    append_json_string(out, address_text(r.address));
    key("client");
    append_json_string(out, r.client);
    const std::pair<std::string_view, const std::optional<double>*> figures[] = {
        {"ping_ms", &r.ping_ms},         {"jitter_ms", &r.jitter_ms},         {"download_mbps", &r.download_mbps},
        {"upload_mbps", &r.upload_mbps}, {"loaded_down_ms", &r.loaded_down_ms}, {"loaded_up_ms", &r.loaded_up_ms}};
    for (const auto& [name, value] : figures) {
        key(name);
        append_optional(out, *value);
    }
    key("grade");
    append_optional(out, r.grade);
    key("rpm");
    append_optional(out, r.rpm);
    key("overlapped");
    out += r.overlapped ? "true" : "false";
    key("bytes_down");
    out += std::to_string(r.bytes_down);
    key("bytes_up");
    out += std::to_string(r.bytes_up);
    const std::pair<std::string_view, const std::optional<double>*> stream[] = {
        {"loss_down_pct", &r.loss_down_pct}, {"loss_up_pct", &r.loss_up_pct},
        {"ipdv_down_ms", &r.ipdv_down_ms},   {"ipdv_up_ms", &r.ipdv_up_ms}};
    for (const auto& [name, value] : stream) {
        key(name);
        append_optional(out, *value);
    }
    out += '}';
    return out;
}

std::string results_json(std::span<const StoredResult> results) {
    std::string out = "[";
    // Only an estimate to save reallocations; longer results still fit.
    out.reserve(results.size() * 320 + 2);
    for (const StoredResult& result : results) {
        // More than the bracket means that a result is already there; no results give "[]".
        if (out.size() > 1) out += ',';
        out += result_json(result);
    }
    out += ']';
    return out;
}

std::string csv_field(std::string_view text) {
    std::string field;
    // The apostrophe goes in before the quoting is decided, so =1,2 ends up as "'=1,2" with the
    // quotes around it.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) field += '\'';
    field += text;
    if (field.find_first_of("\",\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string results_csv(std::span<const StoredResult> results) {
    // The rows below are filled by position, so a column added, moved or removed here needs the
    // same change there.
    static constexpr std::string_view header[] = {
        "Date and time", "Server", "Ping (ms)", "Jitter (ms)", "Loaded ping (ms)", "Download (Mbps)", "Upload (Mbps)",
        "Label", "Loaded ping download (ms)", "Loaded ping upload (ms)", "Grade", "Responsiveness (RPM)", "Address",
        "Device", "Loss download (%)", "Loss upload (%)", "Delay variation download (ms)",
        "Delay variation upload (ms)"};
    std::string out;
    auto row = [&out](std::span<const std::string> fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) out += ',';
            // Labels, client kinds and Host texts come from outside, so every cell goes through
            // csv_field.
            out += csv_field(fields[i]);
        }
        out += "\r\n";
    };
    row(std::vector<std::string>(std::begin(header), std::end(header)));
    for (const StoredResult& r : results) {
        // The page's single loaded figure belongs to results kept before it had one per direction.
        row(std::vector<std::string>{iso_time_text(r.time, r.utc_offset_minutes), r.server, ms_cell(r.ping_ms),
                                     ms_cell(r.jitter_ms), "", mbps_cell(r.download_mbps), mbps_cell(r.upload_mbps),
                                     r.label.value_or(""), ms_cell(r.loaded_down_ms), ms_cell(r.loaded_up_ms),
                                     r.grade.value_or(""), r.rpm ? std::to_string(*r.rpm) : "", address_text(r.address),
                                     r.client, percent_cell(r.loss_down_pct), percent_cell(r.loss_up_pct),
                                     r.ipdv_down_ms ? figures::ms_text(*r.ipdv_down_ms) : "",
                                     r.ipdv_up_ms ? figures::ms_text(*r.ipdv_up_ms) : ""});
    }
    return out;
}

// Leaves id and overlapped at their defaults; ResultStore::add sets them.
StoredResult stored_result_of(const http::Request& request, const report::HandledResult& handled,
                              std::optional<TransferSpan> span, std::uint64_t received) {
    const report::ResultQuery& q = handled.query;
    StoredResult r;
    r.time = handled.time;
    r.utc_offset_minutes = utc_offset_minutes(handled.report.server_time, r.time);
    r.label = q.label;
    r.address = plain_address(request.peer.address());
    r.client = handled.report.client_kind;
    if (request.headers != nullptr) {
        const auto host = request.headers->find(bhttp::field::host);
        // The Host is the sender's own text, so control characters are replaced and its width is
        // bounded. Without the header, server stays empty.
        if (host != request.headers->end()) {
            r.server = report::cut_to_width(report::replace_control_chars(std::string_view(host->value().data(), host->value().size())),
                                            report::figure_columns);
        }
    }
    // figure_value turns a 0 into none here, while the loss and delay variation below go through
    // checked_value, where 0 is a measurement.
    r.ping_ms = figure_value(q.ping);
    r.jitter_ms = optional_figure(q.measured.jitter);
    r.download_mbps = figure_value(q.download);
    r.upload_mbps = figure_value(q.upload);
    r.loaded_down_ms = optional_figure(q.measured.loaded_down);
    r.loaded_up_ms = optional_figure(q.measured.loaded_up);
    r.grade = q.measured.grade;
    r.loss_down_pct = checked_value(q.measured.loss_down);
    r.loss_up_pct = checked_value(q.measured.loss_up);
    r.ipdv_down_ms = checked_value(q.measured.ipdv_down);
    r.ipdv_up_ms = checked_value(q.measured.ipdv_up);
    if (q.measured.rpm) r.rpm = static_cast<std::uint32_t>(std::stoul(*q.measured.rpm));
    // The downloaded bytes are the sender's figure, the uploaded ones the server's count.
    r.bytes_down = q.download_bytes;
    r.bytes_up = received;
    r.span = span;
    return r;
}

ResultStore& result_store() {
    // The store calls result_json while it holds its mutex, so the renderer must not call back
    // into the store.
    static ResultStore store(ResultStore::default_capacity, &result_json);
    return store;
}

TransferSpans& transfer_spans() {
    static TransferSpans spans;
    return spans;
}

namespace {

/// What the server received of the test's uploads: the tally of the test its query names,
/// else the uploads of its address's span.
std::uint64_t received_for(std::optional<std::string_view> query, const boost::asio::ip::address& from,
                           const std::optional<TransferSpan>& span, SteadyClock::time_point now) {
    if (const std::optional<std::string> test = test_of(query); test && !test->empty()) {
        // Without a tally for this address and test, the span decides.
        if (const auto counts = upload_tally().history({from, *test}, now)) return counts->front();
    }
    // Uploads that name a test add 0 to the span, so this counts only the bytes of unnamed ones.
    return span ? span->uploaded : 0;
}

}  // namespace

http::Response record_result(const http::Request& request) {
    // One clock reading serves as the end of the span and for the tally lookup.
    const SteadyClock::time_point now = SteadyClock::now();
    // Closing removes the span, so a second result without new transfers has none and overlaps
    // nothing.
    const std::optional<TransferSpan> span = transfer_spans().close(request.peer.address(), now);
    const std::uint64_t received = received_for(request.query, request.peer.address(), span, now);
    const report::HandledResult handled = report::report_result(request, received);
    result_store().add(stored_result_of(request, handled, span, received));
    return report::result_answer();
}

http::Response tracked_download(const http::Request& request) {
    // Marked before the download is served, so that the span begins with the request.
    transfer_spans().activity(request.peer.address(), SteadyClock::now());
    return serve_download(request);
}

http::Response tracked_upload(const http::Request& request) {
    transfer_spans().activity(request.peer.address(), SteadyClock::now());
    http::Response response = receive_counted_upload(request);
    // Taken out to be wrapped: the counter set below calls it first and then adds to the span.
    auto counted = std::move(response.body_counter);
    // An upload that names its test counts for that test alone: a result without a test id
    // (one that uploaded nothing, or a client that names none) never takes its bytes, however
    // late they arrive.
    const std::optional<std::string> test = test_of(request.query);
    const bool named = test && !test->empty();
    // The address is captured by value, so the counter does not depend on the request still being
    // there when bytes arrive.
    response.body_counter = [counted = std::move(counted), from = request.peer.address(), named](std::uint64_t bytes) {
        if (counted) counted(bytes);
        // A named upload still reports 0 bytes, which keeps the span from going stale during a
        // long transfer.
        transfer_spans().activity(from, SteadyClock::now(), named ? 0 : bytes);
    };
    return response;
}

http::Response serve_results_page(const http::Request&) {
    // The page is the same for everyone and no key is checked here; the handlers of its data
    // decide what a viewer sees.
    http::Response response = assets::serve_asset("results.html");
    // The page's address holds the key: no other site is told it.
    response.extra_fields = "Referrer-Policy: no-referrer\r\nCache-Control: no-store\r\n";
    return response;
}

http::Response serve_results_json(const http::Request& request) {
    // The view is a copy made under the store's lock, so rendering it holds up no one who files a
    // result.
    const ResultStore::View view = result_store().view(viewer_of(request));
    return owned_answer(results_json(view.results), "application/json", dropped_field(view.dropped));
}

http::Response serve_results_csv(const http::Request& request) {
    const ResultStore::View view = result_store().view(viewer_of(request));
    return owned_answer(results_csv(view.results), "text/csv; charset=utf-8",
                        dropped_field(view.dropped) + "Content-Disposition: attachment; filename=\"tachline-results.csv\"\r\n");
}

std::shared_ptr<http::FeedQueue> open_results_feed(const http::Request& request) {
    auto feed = std::make_shared<http::FeedQueue>();
    // The store keeps only a weak pointer: the session lasts as long as the caller holds the feed.
    // The viewer's rights are settled here, once.
    if (!result_store().subscribe(feed, viewer_of(request))) return nullptr;
    return feed;
}

}  // namespace tachline::app
