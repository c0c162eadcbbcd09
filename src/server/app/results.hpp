#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/app/result_store.hpp"
#include "server/http/feed.hpp"
#include "server/http/message.hpp"
#include "server/report/result.hpp"

namespace tachline::app {

/// The run's results key: 192 bits from the system's random source as URL-safe base64,
/// made once at start-up. Only the console's results line shows it.
const std::string& results_key();

/// Whether the query's `key` is the results key, compared in time that does not depend on
/// where they differ.
bool key_matches(std::optional<std::string_view> query, std::string_view key);

/// The viewer of a request: every result with the key, else its own address's.
Viewer viewer_of(const http::Request& request);

/// Seconds since the epoch of a local broken-down time minus the clock value: the zone's
/// offset east of UTC in minutes.
int utc_offset_minutes(const std::tm& local, std::time_t when);

/// "2027-01-02T23:05:09+01:00".
std::string iso_time_text(std::time_t when, int offset_minutes);

/// One result as a JSON object: id, time, label, address, client, ping_ms, jitter_ms,
/// download_mbps, upload_mbps, loaded_down_ms, loaded_up_ms, grade, rpm, overlapped,
/// bytes_down, bytes_up, loss_down_pct, loss_up_pct, ipdv_down_ms, ipdv_up_ms; null for what
/// the test did not measure.
std::string result_json(const StoredResult& result);

/// Results as a JSON array, in the given order.
std::string results_json(std::span<const StoredResult> results);

/// One CSV field: a leading = + - @ tab or carriage return gets a "'" before it, so that a
/// spreadsheet does not run it; quoted when it holds '"', ',', CR or LF.
std::string csv_field(std::string_view text);

/// The page's history columns, then Address and Device; CRLF line ends, the header first.
std::string results_csv(std::span<const StoredResult> results);

/// A result's figures from its request, its report and the server's own counts: `received`
/// is what the server received of the test's uploads.
StoredResult stored_result_of(const http::Request& request, const report::HandledResult& handled,
                              std::optional<TransferSpan> span, std::uint64_t received);

/// The run's one store, pushing to live sessions as result_json renders them.
ResultStore& result_store();

/// The run's transfer spans.
TransferSpans& transfer_spans();

/// GET /result: the report, then the result filed in the store.
http::Response record_result(const http::Request& request);
/// GET /download and POST /upload, their transfers marked in the sender's span.
http::Response tracked_download(const http::Request& request);
http::Response tracked_upload(const http::Request& request);

/// GET /results: the results page.
http::Response serve_results_page(const http::Request& request);
/// GET /results.json and /results.csv: the results the viewer may see, newest first; the
/// count of dropped results in X-Results-Dropped.
http::Response serve_results_json(const http::Request& request);
http::Response serve_results_csv(const http::Request& request);
/// The /results/live feed: each new result the viewer may see, as result_json renders it, and
/// an earlier one again, whole under its id, when a new one marks it overlapped.
std::shared_ptr<http::FeedQueue> open_results_feed(const http::Request& request);

}  // namespace tachline::app
