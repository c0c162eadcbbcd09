#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/meter/meter.hpp"
#include "client/meter/shape.hpp"
#include "client/meter/udp_figures.hpp"
#include "client/meter/wall_time.hpp"

namespace tachline::client {

/// Round trips of the probes sent beside a transfer phase.
struct LoadedLatency {
    LatencySummary summary;
    /// Probes answered, and probes that got no answer within the time-out.
    std::uint64_t samples = 0, timeouts = 0;
    /// Every answered or timed-out probe, by the time it was sent from the phase start.
    std::vector<shape::ProbePoint> probes;
};

/// The loaded latency of the probes sent up to end_ms: each probe's send time, ms from the
/// phase start, and its round trip (none for a time-out). Round trips are kept to the
/// microsecond and the summary is of the kept values, so that the probes give it back.
LoadedLatency loaded_latency(std::span<const std::pair<double, std::optional<double>>> sent, double end_ms);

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
    /// The UDP stream beside the phase; none when it was not run.
    std::optional<udp::Outcome> udp;
};

/// Decimals of the seconds a phase lasted, as shown: the microsecond.
inline constexpr int seconds_decimals = 6;

/// The goodput over the phase's seconds as shown, so that bytes and seconds give it back.
double shown_goodput_mbps(const PhaseResult& phase);

/// Download and upload at the same time, each with its own streams, and one set of
/// loaded-latency probes beside both. The directions' own loaded latencies stay empty.
struct BothResult {
    PhaseResult download, upload;
    LoadedLatency loaded;
    std::optional<udp::Outcome> udp;
};

/// Why a run did not finish: the phase it stopped in ("ping", "udp", "download", "upload",
/// "both", "report" or "plot") and
/// the message, without the program's name ("interrupted" after Ctrl+C).
struct RunError {
    std::string phase;
    std::string message;
};

/// Everything a run found out.
struct RunResult {
    /// When the test started.
    WallTime started;
    /// The measuring time asked of each transfer phase, seconds.
    double duration_s = 0;
    /// The transfer phases the test was to run, in order: "download", "upload", "both"; when
    /// empty, the ones that finished.
    std::vector<std::string> planned;
    /// The server tested, as http://host:port/; empty when none answered the probes.
    std::string server;
    std::optional<LatencyResult> latency;
    /// The UDP stream of its own right after the latency probes; none when it was not run.
    std::optional<udp::Outcome> udp_idle;
    std::optional<PhaseResult> download, upload;
    std::optional<BothResult> both;
    bool report_sent = false;
    /// None when the run finished.
    std::optional<RunError> error;
};

/// The bufferbloat grade of a phase's loaded latency against the run's idle ping.
std::optional<shape::PhaseGrade> loaded_grade(const RunResult& result, const LoadedLatency& loaded);

/// The grade of the phases that finished with one: their worst phase's.
struct TestGrade {
    shape::Grade grade = shape::Grade::a_plus;
    /// The phases it covers, in order ("download", "upload", "both").
    std::vector<std::string> phases;
    /// Whether they are every phase the test was to run: only then is it the test's grade.
    bool complete = false;
    /// The phase its sentence quotes, of those with the grade: one without an answered probe,
    /// else the one whose latency rose most (the first of equals).
    std::string quoted;
    /// That phase's rise, ms; none when no probe of it was answered.
    std::optional<double> increase_ms;
};
std::optional<TestGrade> test_grade(const RunResult& result);
/// The test's grade: none unless every phase it was to run finished with one.
std::optional<shape::Grade> run_grade(const RunResult& result);
/// "Grade", or for part of a test what it covers: "Grade (download only)".
std::string grade_label(const TestGrade& grade);
/// What the grade means, naming the phase it quotes:
/// "A: latency rose by 28 ms during upload; calls and games stay smooth".
std::string grade_sentence(const TestGrade& grade);

}  // namespace tachline::client
