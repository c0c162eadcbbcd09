#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "client/meter/meter.hpp"
#include "client/meter/run_result.hpp"
#include "client/transfer/connection.hpp"
#include "client/transfer/udp_stream.hpp"

namespace tachline::client {

/// What the live progress line shows, about four times a second.
struct PhaseProgress {
    Direction direction;
    /// Share of the phase's time gone, 0 to 1.
    double done;
    double live_mbps;
    /// The latest loaded round trip, if any yet.
    std::optional<double> loaded_ms;
    /// With both directions at once, the upload's live speed; live_mbps is then the download's
    /// and done the share of the leg furthest behind.
    std::optional<double> upload_mbps;
};

/// When a phase has lost the server.
struct PhaseLimits {
    /// No counted byte for this long ends the test...
    std::chrono::milliseconds stall{protocol::stall_ms};
    /// ...and so does no counted byte at all this long after the phase started.
    std::chrono::milliseconds first_byte{protocol::no_start_ms};
    constexpr PhaseLimits divided_by(int factor) const { return {stall / factor, first_byte / factor}; }
};

/// The limits of this program (limits.cpp): the real ones, or a test build's shorter ones.
PhaseLimits phase_limits();
/// The phase ends at its time only while data moves: a gap this long at that moment is
/// waited out under the rules above.
inline constexpr std::chrono::milliseconds end_gap_limit{1000};

/// Measures one transfer phase against the server: streams started 300 ms apart, each
/// re-requesting at once after a success and after a growing pause after a failure, and
/// once data moves one loaded-latency probe connection beside them. The message instead
/// when the server was lost, answered otherwise than Tachline, or Ctrl+C was pressed
/// ("interrupted"). With udp, a paced UDP stream runs beside them for the phase's time.
std::variant<PhaseResult, std::string> run_phase(Direction direction, const Server& server, int streams,
                                                 double duration_s, const PhaseLimits& limits,
                                                 const std::function<void(const PhaseProgress&)>& progress,
                                                 const std::optional<UdpSettings>& udp = std::nullopt);

/// Download and upload at the same time, each direction with its own streams and clock, one
/// loaded-latency probe connection beside both, until both directions' time is up. The
/// same failure rules as run_phase, a lost server named in the "both-directions" phase.
std::variant<BothResult, std::string> run_both(const Server& server, int streams, double duration_s,
                                               const PhaseLimits& limits,
                                               const std::function<void(const PhaseProgress&)>& progress,
                                               const std::optional<UdpSettings>& udp = std::nullopt);

}  // namespace tachline::client
