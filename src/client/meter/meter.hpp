#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/figures.hpp"
#include "protocol/protocol.hpp"

/// The test page's arithmetic, so that the client's figures mean what the page's mean.
namespace tachline::client {

/// The chosen ping and jitter of one server, milliseconds.
struct LatencyResult {
    double ping_ms = 0;
    double jitter_ms = 0;
};

/// The probe budget and the round trips of one server: a failure costs two of the budget.
class LatencyProbes {
public:
    explicit LatencyProbes(int samples = protocol::probe_count) : samples_(samples) {}

    /// A probe answered 200 after rtt_ms.
    void success(double rtt_ms);
    /// A probe failed, timed out or was not answered with 200.
    void failure() { ++count_; }
    /// After each probe: whether another one is to be sent.
    bool next();
    /// Ping (smallest round trip) and jitter (mean of the smallest half of the successive
    /// differences), each to the microsecond, or none with fewer than two successes.
    std::optional<LatencyResult> result() const;

private:
    /// Probes allowed after the first.
    int samples_;
    /// The page's probe counter.
    int count_ = 0;
    /// Successful round trips in order, and the differences between neighbours.
    std::vector<double> times_, jitters_;
};

/// Transfer direction of a phase.
enum class Direction { download, upload };

/// Seconds over which the live speed is averaged for a phase of that length.
double averaging_span(double duration_s);

/// One phase's clock: start-up delay, live speed with the page's decays, averaging, end.
class PhaseMeter {
public:
    PhaseMeter(Direction direction, double duration_s);

    /// One tick, t_ms after the phase started, with every byte moved so far in the phase.
    /// Returns whether the phase has ended with this tick: at the measuring time in either
    /// direction. The page's download averages on until its progress ring ends 2.5 s later.
    bool tick(double t_ms, std::uint64_t raw_bytes);

    /// Whether any byte has moved yet.
    bool started() const { return started_; }
    /// Current live speed, Mbps with the overhead factor.
    double live_mbps() const { return speed_; }
    /// The phase's result so far: the mean of the averaged live speeds, Mbps.
    double result_mbps() const { return average_count_ ? average_sum_ / average_count_ : 0; }
    /// Live speeds averaged so far.
    int samples() const { return average_count_; }
    /// Seconds from the phase start to the start-up tick (time to the first byte).
    double startup_s() const { return startup_s_; }
    /// The phase's measuring time in seconds: duration + start-up delay.
    double measuring_s() const { return duration_s_ + startup_s_; }

private:
    /// Decay factor of B and T, by direction.
    double k_;
    /// Configured duration, seconds.
    double duration_s_;
    /// Averaging span, seconds.
    double span_s_;
    /// No decay after this many milliseconds from the phase start, except the first.
    double decay_limit_ms_;
    /// Whether the averaging clock starts at the first byte (upload) or at the phase start.
    bool average_from_start_up_;
    bool started_ = false;
    double startup_s_ = 0;
    /// Decayed byte and time sums behind the live speed.
    double bytes_ = 0, time_ = 0;
    std::uint64_t previous_raw_ = 0;
    double previous_t_ = 0;
    bool decayed_ = false;
    double next_decay_ms_ = 0;
    double speed_ = 0;
    /// Averaging clock origin, milliseconds after the phase start.
    double average_clock_ms_ = 0;
    double average_sum_ = 0;
    int average_count_ = 0;
};

/// Body bits per second over the phase, in 10^6 bit/s, without the overhead factor.
double goodput_mbps(std::uint64_t bytes, double seconds);

/// Median and 90th percentile (nearest rank) of loaded round trips.
struct LatencySummary {
    std::optional<double> median, p90;
};
LatencySummary summarize(std::vector<double> samples);

/// A number with a fixed count of decimals, rounded as the page's toFixed rounds (ties up).
using figures::fixed_ties_up;

/// The double nearest to what fixed_ties_up writes, so that a writer of the shortest form that
/// reads back the same (the JSON's) prints exactly those decimals and no float noise.
double rounded(double value, int decimals);

/// The tick to take on waking `elapsed_ms` after the phase start with tick `next` due (ticks
/// fall every `tick_ms`): `next`, or the latest one due when the wake came later still. A tick
/// woken too late for is skipped, not made up at once: two ticks a moment apart would stand
/// for one instant in the series.
int tick_after_wake(int next, double elapsed_ms, int tick_ms);

}  // namespace tachline::client
