#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// What a paced UDP stream found out, from its per-datagram records alone: no sockets.
namespace tachline::client::udp {

/// One answer to a probe, as it came: the probe's sequence number, the server's receive
/// time (µs, the server's own clock), the session's count the server had then, and when
/// the answer reached the client (µs, the client's monotonic clock, the send times' clock).
struct Reply {
    std::uint32_t seq = 0;
    std::int64_t server_us = 0;
    std::uint32_t count = 0;
    std::int64_t received_us = 0;
};

/// Everything one stream recorded.
struct Record {
    /// The send time of probe i, µs on the client's monotonic clock.
    std::vector<std::int64_t> sent_us;
    /// Every answer in the order it arrived, duplicates and late ones included.
    std::vector<Reply> replies;
    /// The end of the straggler wait on the send times' clock: an answer after it is late.
    std::int64_t wait_end_us = INT64_MAX;
    /// The session's count from the tally's answer; none when no tally was answered, and the
    /// highest count seen in a probe's answer stands in for it.
    std::optional<std::uint32_t> tally;
};

/// Round trips of the answers in time, milliseconds.
struct RttSummary {
    double median = 0, p90 = 0, p99 = 0;
};

/// A stream's figures.
struct Figures {
    std::uint64_t sent = 0;
    /// Probes that never reached the server, per cent of those sent, and answers that never
    /// reached the client, per cent of the probes the server received.
    double loss_up_pct = 0, loss_down_pct = 0;
    std::uint64_t lost_up = 0, lost_down = 0;
    /// Whether the loss split came from a tally's answer (else from the highest running count).
    bool tallied = false;
    /// The most consecutive sequence numbers that got no answer at all.
    std::uint64_t longest_loss_run = 0;
    /// First answers that came after one of a higher sequence number; answers beyond the
    /// first to one probe; first answers after the straggler wait or over 1 s after their send.
    std::uint64_t reordered = 0, duplicated = 0, late = 0;
    /// None when no answer came in time.
    std::optional<RttSummary> rtt_ms;
    std::optional<double> jitter_up_ms, jitter_down_ms;
    std::optional<double> ipdv_up_p99_ms, ipdv_down_p99_ms;
    /// For the plot, ms from the first send: the send time of every probe that got no
    /// answer, and each direction's jitter after every arrival in time (at its send time).
    std::vector<double> lost_ms;
    std::vector<std::pair<double, double>> jitter_up_series, jitter_down_series;
};

/// What one UDP stream came to: its figures, or why there are none (the server has no UDP,
/// nothing answered, "interrupted" after Ctrl+C).
struct Outcome {
    std::optional<Figures> figures;
    std::string error;
    /// When its first datagram went, ms from the start of its phase.
    double start_ms = 0;
    bool interrupted = false;
};

/// An answer more than this long after its send is late.
inline constexpr std::int64_t late_after_us = 1'000'000;

/// The figures of one stream's record.
Figures figures(const Record& record);

/// RFC 3550's interarrival jitter of packets in their order of arrival, ms: with transit
/// time T = arrival - send on any two clocks, D = T(j) - T(i) of each arrival j and the one
/// before it, J += (|D| - J) / 16 from J = 0; the value after the last arrival. None with
/// fewer than two arrivals. Each pair is (send time, arrival time), µs.
/// series, when given, gets the value after each arrival from the second on.
std::optional<double> interarrival_jitter_ms(const std::vector<std::pair<std::int64_t, std::int64_t>>& arrivals,
                                             std::vector<double>* series = nullptr);

/// The nearest-rank percentile (the smallest value with at least p of them at or below it),
/// p in (0, 1]; none of nothing.
std::optional<double> nearest_rank(std::vector<double> values, double p);

}  // namespace tachline::client::udp
