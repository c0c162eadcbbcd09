#pragma once

// What the server, the terminal client and the test page agree on: the paths, the report's
// keys, the ports, the body sizes and the measuring rules. The page states the same values in
// its own script; a test reads this file and the page and fails when they part.
// One value per line, `inline constexpr type name = value;`, so that the test can read it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tachline::protocol {

// ---- Paths ----------------------------------------------------------------------------
/// The test page.
inline constexpr std::string_view index_path = "/";
/// GET: the download body. Named after the page's server entry ("Download": "downloading").
inline constexpr std::string_view download_path = "/downloading";
/// POST: an upload body, drained; GET: a latency probe (answered at once, empty body).
inline constexpr std::string_view upload_path = "/upload";
/// GET: what the server has received of the upload bodies of the test its query names
/// (upload_test_key; with none, the asking address's that name none), with its history, as
/// JSON {"step_ms":100,"bytes":[now, 100 ms before, ...]}.
inline constexpr std::string_view received_path = "/received";
/// GET with the figures of a finished test as its query: the server prints the report.
inline constexpr std::string_view result_path = "/result";
/// WebSocket: each message is echoed; the page's latency probes under load, beside the
/// transfer streams' HTTP connections. Any other request to it is answered as before.
inline constexpr std::string_view probe_socket_path = "/latency";
/// GET: the page of every result of the run; .json and .csv: the results themselves, newest
/// first; WebSocket /results/live: each new result as it comes. All take ?key=, the run's
/// results key: without it a viewer sees its own address's results only.
inline constexpr std::string_view results_path = "/results";
inline constexpr std::string_view results_json_path = "/results.json";
inline constexpr std::string_view results_csv_path = "/results.csv";
inline constexpr std::string_view results_live_path = "/results/live";
/// POST {"sdp": offer}: a WebRTC data channel session to the server itself, as JSON
/// {"sdp": answer, "token", "max_size"}; the body at most webrtc_offer_limit bytes.
inline constexpr std::string_view webrtc_path = "/webrtc";
inline constexpr std::size_t webrtc_offer_limit = 16 * 1024;

// ---- The test an upload names ----------------------------------------------------------
/// Query key of an upload and of a /received request: the id of the test they belong to,
/// the same for all of one test's requests, so that the server counts each test apart from
/// another uploading from the same address. Without it an upload counts for its address.
inline constexpr std::string_view upload_test_key = "id";
/// A test id is at most this long: letters, digits, '-', '_', '.' or '~'.
inline constexpr std::size_t upload_test_id_max = 32;

// ---- The keys of a /result query, in the order the page and the client send them ----------
/// Ping in milliseconds, one decimal.
inline constexpr std::string_view result_ping_key = "ping";
/// Download and upload speed in Mbps, two decimals.
inline constexpr std::string_view result_download_key = "download";
inline constexpr std::string_view result_upload_key = "upload";
/// Body bytes the client moved in each phase, a whole number.
inline constexpr std::string_view result_download_bytes_key = "downloadBytes";
inline constexpr std::string_view result_upload_bytes_key = "uploadBytes";
/// Sent when measured: jitter and the median round trip under each direction's load in
/// milliseconds, as the sender shows them; the worst phase's grade ("A+" to "F") and
/// responsiveness in round trips per minute (whole); "1" for a run of both directions at once.
inline constexpr std::string_view result_jitter_key = "jitter";
inline constexpr std::string_view result_loaded_down_key = "loadedDown";
inline constexpr std::string_view result_loaded_up_key = "loadedUp";
inline constexpr std::string_view result_grade_key = "grade";
inline constexpr std::string_view result_rpm_key = "rpm";
inline constexpr std::string_view result_both_key = "both";
/// Sent when the page's datagram stream ran: the whole test's loss towards the page and
/// towards the server in per cent (up to 3 decimals, 0 to 100), and the 99th percentile of
/// each direction's delay variation in milliseconds, as the other millisecond figures.
inline constexpr std::string_view result_loss_down_key = "lossDown";
inline constexpr std::string_view result_loss_up_key = "lossUp";
inline constexpr std::string_view result_ipdv_down_key = "ipdvDown";
inline constexpr std::string_view result_ipdv_up_key = "ipdvUp";
/// A name the tester gave the test ("kitchen, 5 GHz"): at most result_label_max code points.
inline constexpr std::string_view result_label_key = "label";
inline constexpr std::size_t result_label_max = 64;

// ---- Ports ----------------------------------------------------------------------------
/// The server takes the first free port of this range, both ends included; a client's default.
inline constexpr std::uint16_t port_first = 3000;
inline constexpr std::uint16_t port_last = 3009;

// ---- Body sizes -----------------------------------------------------------------------
inline constexpr std::uint64_t mib = 1048576;
/// A download body is one zero block sent this many times: one chunk each under HTTP/1.1.
inline constexpr std::size_t download_block_bytes = 131072;
inline constexpr std::uint64_t download_blocks = 240;
inline constexpr std::uint64_t download_body_bytes = download_blocks * download_block_bytes;
/// An upload body: this many blocks of one MiB of zeros.
inline constexpr std::uint64_t upload_blocks = 30;
inline constexpr std::uint64_t upload_body_bytes = upload_blocks * mib;

// ---- Latency probes -------------------------------------------------------------------
/// Probes sent one after another after the first one.
inline constexpr int probe_count = 10;
/// Time-out of one probe, milliseconds.
inline constexpr int probe_timeout_ms = 5000;
/// Share of the sorted successive differences whose mean is the jitter.
inline constexpr double jitter_share = 0.5;
/// Latency under load: one probe at a time, this long after the previous one ended.
inline constexpr int loaded_probe_gap_ms = 250;
/// A probe-socket message is at most this long; a longer one closes the session.
inline constexpr std::size_t probe_message_max_bytes = 64;

// ---- Transfer phases ------------------------------------------------------------------
/// Parallel streams of a phase, and the most a page option may ask for.
inline constexpr int streams = 6;
inline constexpr int streams_max = 32;
/// Delay between the starts of consecutive streams, milliseconds.
inline constexpr int stream_delay_ms = 300;
/// Measuring time of a phase after its first byte, seconds.
inline constexpr int phase_duration_s = 12;
/// Overhead compensation applied to every speed figure.
inline constexpr double overhead_factor = 1.04;
/// Interval of the measuring clock, milliseconds.
inline constexpr int tick_ms = 100;
/// The live speed's byte and time sums keep this share at each decay.
inline constexpr double download_decay = 0.01;
inline constexpr double upload_decay = 0.1;
/// Decays after the first one come this far apart, milliseconds ...
inline constexpr int decay_interval_ms = 10000;
/// ... and none later than this long before the end of the phase's duration.
inline constexpr int decay_stop_before_end_ms = 6000;
/// The result averages the live speed over the last share of the duration, at most so long.
inline constexpr double averaging_share = 0.6;
inline constexpr double averaging_max_s = 7;
/// A failed transfer request waits before the next try: this long, doubling up to the most.
inline constexpr int retry_first_ms = 250;
inline constexpr int retry_max_ms = 2000;
/// A phase that moves no byte for this long has lost the server ...
inline constexpr int stall_ms = 5000;
/// ... and so has one that moved none at all this long after it began.
inline constexpr int no_start_ms = 10000;

static_assert(download_body_bytes == upload_body_bytes, "both directions move 30 MiB per request");
static_assert(port_first <= port_last);

}  // namespace tachline::protocol
