#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/measurement.hpp"
#include "client/shape.hpp"

namespace tachline::client {

/// Round trips of the probes sent beside a transfer phase.
struct LoadedLatency {
    LatencySummary summary;
    /// Probes answered, and probes that got no answer within the time-out.
    std::uint64_t samples = 0, timeouts = 0;
    /// Every answered or timed-out probe, by the time it was sent from the phase start.
    std::vector<shape::ProbePoint> probes;
};

/// The figures of one transfer phase.
struct PhaseResult {
    /// The page's figure: averaged live speed with the overhead factor, Mbps.
    double mbps = 0;
    /// Every body byte moved in the phase (for uploads: what the server has received).
    std::uint64_t bytes = 0;
    /// Phase length: duration + start-up delay, as measured.
    double seconds = 0;
    int streams = 0;
    LoadedLatency loaded;
    /// Connections the streams opened again after a failed request or connection attempt.
    std::uint64_t reconnects = 0;
    /// Why the last of them failed, when there were any.
    std::string reconnect_cause;
    /// The live speed of every tick from the phase start, as the page shows it.
    std::vector<shape::SpeedPoint> series;
};

/// Download and upload at the same time, each with its own streams, and one set of
/// loaded-latency probes beside both. The directions' own loaded latencies stay empty.
struct BothResult {
    PhaseResult download, upload;
    LoadedLatency loaded;
};

/// Why a run did not finish: the phase it stopped in ("ping", "download", "upload", "both",
/// "report" or "plot") and
/// the message, without the program's name ("interrupted" after Ctrl+C).
struct RunError {
    std::string phase;
    std::string message;
};

/// Everything a run found out.
struct RunResult {
    /// The server tested, as http://host:port/; empty when none answered the probes.
    std::string server;
    std::optional<LatencyResult> latency;
    std::optional<PhaseResult> download, upload;
    std::optional<BothResult> both;
    bool report_sent = false;
    /// None when the run finished.
    std::optional<RunError> error;
};

/// The bufferbloat grade of a phase's loaded latency against the run's idle ping.
std::optional<shape::PhaseGrade> loaded_grade(const RunResult& result, const LoadedLatency& loaded);
/// The run's grade: its worst phase's.
std::optional<shape::Grade> run_grade(const RunResult& result);

/// The query of the result report, exactly as the page builds it.
std::string report_target(const RunResult& result);

/// The --json output: one object and a line end, every key present whether or not the run
/// finished. The one place the object is built.
std::string json_text(const RunResult& result);

/// The human form: a few aligned lines for what finished.
std::string human_text(const RunResult& result);

}  // namespace tachline::client
