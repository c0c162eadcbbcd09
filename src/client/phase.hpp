#pragma once

#include <functional>
#include <optional>
#include <string>

#include "client/connection.hpp"
#include "client/measurement.hpp"
#include "client/run_result.hpp"

namespace tachline::client {

/// What the live progress line shows, about four times a second.
struct PhaseProgress {
    Direction direction;
    /// Share of the phase's time gone, 0 to 1.
    double done;
    double live_mbps;
    /// The latest loaded round trip, if any yet.
    std::optional<double> loaded_ms;
};

/// Measures one transfer phase against the server: streams started 300 ms apart, each
/// re-requesting at once, and one loaded-latency probe connection beside them. None when
/// no byte moved.
std::optional<PhaseResult> run_phase(Direction direction, const Server& server, int streams, int duration_s,
                                     const std::function<void(const PhaseProgress&)>& progress);

}  // namespace tachline::client
