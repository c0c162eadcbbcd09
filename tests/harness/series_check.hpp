#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tachline::testing {

/// The bytes each tick of a phase's series stands for, worked back from its live speeds
/// with the page's arithmetic: a live speed is the decayed bytes over the decayed time since
/// the first byte (x 1.04, Mbps = bytes per ms / 125), both decayed by k once, at the tick
/// given (later decays come 10 s apart and only in phases over 16 s). Ticks before the first
/// byte stand for none.
inline std::vector<double> tick_bytes(const nlohmann::json& series, double k, std::size_t decay_tick) {
    std::vector<double> bytes(series.size(), 0);
    std::size_t first = 0;
    while (first < series.size() && series[first]["mbps"].get<double>() <= 0) ++first;
    if (first == series.size()) return bytes;
    auto bytes_of = [](double mbps, double time_ms) { return mbps / 1.04 * 125 * time_ms; };
    double time_ms = series[first]["t"].get<double>() * 1000;
    double previous = bytes_of(series[first]["mbps"].get<double>(), time_ms);
    bytes[first] = previous;
    for (std::size_t i = first + 1; i < series.size(); ++i) {
        if (i == decay_tick) {
            previous *= k;
            time_ms *= k;
        }
        time_ms += (series[i]["t"].get<double>() - series[i - 1]["t"].get<double>()) * 1000;
        const double now = bytes_of(series[i]["mbps"].get<double>(), time_ms);
        bytes[i] = now - previous;
        previous = now;
    }
    return bytes;
}

/// The first tick after the decay: half the averaging span after the first byte. Also
/// whether a tick each side of it lies within the rounding of the series' whole
/// milliseconds from that moment, so that the decay may have come one tick sooner or later.
struct DecayTick {
    std::size_t tick = 0;
    bool maybe_sooner = false, maybe_later = false;
};
inline DecayTick decay_tick(const nlohmann::json& series, double duration_s) {
    std::size_t first = 0;
    while (first < series.size() && series[first]["mbps"].get<double>() <= 0) ++first;
    if (first == series.size()) return {series.size()};
    const double decay_ms = series[first]["t"].get<double>() * 1000 + std::min(0.6 * duration_s, 7.0) / 2 * 1000;
    auto near = [&](std::size_t i) {
        return i > first && i < series.size() && std::abs(series[i]["t"].get<double>() * 1000 - decay_ms) <= 1.5;
    };
    std::size_t tick = first + 1;
    while (tick < series.size() && series[tick]["t"].get<double>() * 1000 <= decay_ms) ++tick;
    return {tick, near(tick - 1), near(tick) && tick + 1 < series.size()};
}

/// The bytes of each tick as tick_bytes has them, with the decay at the tick decay_tick
/// finds or, where the rounding of the series' times allows, a tick sooner or later: of
/// those readings the one whose sum is nearer the phase's own byte count. A decay placed a
/// tick off puts the live speed's time base out, and every later tick reads too fast.
inline std::vector<double> phase_tick_bytes(const nlohmann::json& series, double k, double duration_s,
                                            std::uint64_t phase_bytes) {
    const DecayTick decay = decay_tick(series, duration_s);
    auto off_by = [&](const std::vector<double>& bytes) {
        double sum = 0;
        for (double b : bytes) sum += b;
        return std::abs(sum - static_cast<double>(phase_bytes));
    };
    std::vector<double> best = tick_bytes(series, k, decay.tick);
    for (const auto& [tick, possible] : {std::pair{decay.tick - 1, decay.maybe_sooner}, std::pair{decay.tick + 1, decay.maybe_later}}) {
        if (!possible) continue;
        std::vector<double> candidate = tick_bytes(series, k, tick);
        if (off_by(candidate) < off_by(best)) best = std::move(candidate);
    }
    return best;
}

}  // namespace tachline::testing
