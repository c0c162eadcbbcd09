/*
 * Turns probe round trips and running byte counts into ping, jitter, live speed, averaged speed
 * and percentiles. A caller records each probe as a success or a failure, then asks next() whether
 * to send another. A transfer phase is driven by tick() with rising times and a cumulative byte
 * count: nothing accrues before the first byte, and live speeds enter the result only late in the
 * phase.
 */
#include "client/meter/meter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tachline::client {

namespace {
constexpr double decay_interval_ms = protocol::decay_interval_ms;
}  // namespace

void LatencyProbes::success(double rtt_ms) {
    if (!times_.empty()) jitters_.push_back(std::fabs(rtt_ms - times_.back()));
    times_.push_back(rtt_ms);
}

bool LatencyProbes::next() {
    if (count_ < samples_) {
        ++count_;
        return true;
    }
    return false;
}

std::optional<LatencyResult> LatencyProbes::result() const {
    if (times_.size() < 2) return std::nullopt;
    std::vector<double> sorted = jitters_;
    std::sort(sorted.begin(), sorted.end());
    // Rounds down: with a share of one half, sorted differences 1, 2, 4, 7, 9 give take = 2 and a
    // jitter of 1.5.
    std::size_t take = static_cast<std::size_t>(static_cast<double>(sorted.size()) * protocol::jitter_share);
    // One difference only: the half of it is empty, so that one value is the jitter.
    if (take < 1) take = sorted.size();
    double sum = 0;
    for (std::size_t i = 0; i < take; ++i) sum += sorted[i];
    return LatencyResult{rounded(*std::min_element(times_.begin(), times_.end()), 3),
                         rounded(sum / static_cast<double>(take), 3)};
}

double averaging_span(double duration_s) {
    return std::min(protocol::averaging_share * duration_s, protocol::averaging_max_s);
}

PhaseMeter::PhaseMeter(Direction direction, double duration_s)
    : k_(direction == Direction::download ? protocol::download_decay : protocol::upload_decay),
      duration_s_(duration_s),
      span_s_(averaging_span(duration_s)),
      decay_limit_ms_(duration_s * 1000.0 - protocol::decay_stop_before_end_ms),
      average_from_start_up_(direction == Direction::upload) {}

bool PhaseMeter::tick(double t_ms, std::uint64_t raw_bytes) {
    if (!started_) {
        if (raw_bytes == 0) return false;
        started_ = true;
        startup_s_ = t_ms / 1000;
        if (average_from_start_up_) average_clock_ms_ = t_ms;
    }
    if (!decayed_) {
        // Decay runs before this tick's bytes are added, so the newest bytes count in full and
        // older ones fade.
        if (t_ms > startup_s_ * 1000 + span_s_ / 2 * 1000) {
            bytes_ *= k_;
            time_ *= k_;
            decayed_ = true;
            next_decay_ms_ = t_ms + decay_interval_ms;
        }
    } else if (t_ms >= next_decay_ms_ && next_decay_ms_ < decay_limit_ms_) {
        // Stepping from the scheduled time, not from t_ms, keeps the cadence when ticks come late.
        next_decay_ms_ += decay_interval_ms;
        bytes_ *= k_;
        time_ *= k_;
    }
    // The subtraction is unsigned: a byte count lower than the last one would wrap to a huge gain.
    bytes_ += static_cast<double>(raw_bytes - previous_raw_);
    previous_raw_ = raw_bytes;
    time_ += t_ms - previous_t_;
    previous_t_ = t_ms;
    // Bytes per millisecond over 125 is Mbps: 125000 bytes in 10 ms give 100 before the overhead
    // factor.
    if (bytes_ > 0 && time_ > 0) speed_ = bytes_ / time_ / 125 * protocol::overhead_factor;

    const double s = (t_ms - average_clock_ms_) / 1000;
    // With a 10 s duration, a 3 s span and a 0.2 s start-up, download averages from 7.2 s. The
    // upload clock starts at the first byte, so it averages from 7.4 s.
    if (s >= measuring_s() - span_s_ && speed_ > 0) {
        average_sum_ += speed_;
        ++average_count_;
    }
    return t_ms / 1000 >= measuring_s();
}

double goodput_mbps(std::uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) * 8 / seconds / 1e6 : 0;
}

LatencySummary summarize(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    // For 4 samples the rank is ceil(3.6) = 4, the largest; for 11 it is 10.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(n)));
    return {median, samples[std::max<std::size_t>(rank, 1) - 1]};
}

double rounded(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    const std::string text = fixed_ties_up(value, decimals);
    double result = 0;
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result;
}

int tick_after_wake(int next, double elapsed_ms, int tick_ms) {
    // Waking at 730 ms with 100 ms ticks and tick 5 due gives 7; waking at 480 ms still gives 5.
    return std::max(next, static_cast<int>(elapsed_ms / tick_ms));
}

}  // namespace tachline::client
