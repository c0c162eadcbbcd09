#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

/// The shape of a result beside its four numbers: the series of a phase, its responsiveness
/// and its bufferbloat grade. web/assets/js/shape.js holds the same definitions for the page;
/// both are tested against one table of cases.
namespace tachline::client::shape {

/// One live-speed tick: seconds from the phase start (whole milliseconds) and Mbps (0.001).
struct SpeedPoint {
    double t = 0;
    double mbps = 0;
    friend bool operator==(const SpeedPoint&, const SpeedPoint&) = default;
};

/// One loaded-latency probe: seconds from the phase start (whole milliseconds) and its round
/// trip in milliseconds (0.1 on the page, 0.001 in the client), none for a probe that timed out.
struct ProbePoint {
    double t = 0;
    std::optional<double> ms;
    friend bool operator==(const ProbePoint&, const ProbePoint&) = default;
};

/// A tick t_ms after the phase start that showed mbps; throws std::invalid_argument for a
/// negative or non-finite input.
SpeedPoint speed_point(double t_ms, double mbps);
/// Steps per millisecond of a round trip: the page's timer gives a tenth of a millisecond
/// (browsers coarsen it), the client's clock the microsecond.
inline constexpr int page_rtt_steps = 10;
inline constexpr int client_rtt_steps = 1000;

/// A probe sent t_ms after the phase start, answered after rtt_ms or timed out (none), the
/// round trip rounded to 1 / steps_per_ms and kept at least that; throws
/// std::invalid_argument for a negative or non-finite time or a round trip not above 0.
ProbePoint probe_point(double t_ms, std::optional<double> rtt_ms, int steps_per_ms = page_rtt_steps);

/// How many of n answered round trips the trimmed mean drops from the top: the highest 5 %,
/// rounded down, floor(n / 20).
std::size_t trimmed_count(std::size_t n);

/// The mean of the answered round trips without the highest trimmed_count of them; none
/// without an answered probe. Timed-out probes have no round trip and are left out.
std::optional<double> trimmed_mean_ms(std::span<const ProbePoint> probes);

/// Round trips per minute under load: 60000 / trimmed mean, rounded to a whole number; none
/// without an answered probe.
std::optional<double> responsiveness_rpm(std::span<const ProbePoint> probes);

/// Median of the answered round trips (the mean of the middle two for an even count); none
/// without an answered probe.
std::optional<double> loaded_median_ms(std::span<const ProbePoint> probes);

/// Bufferbloat grades, best first.
enum class Grade { a_plus, a, b, c, d, f };

/// "A+", "A", "B", "C", "D" or "F".
std::string_view grade_name(Grade grade);

/// The band of an increase of the loaded median over the idle ping, in milliseconds:
/// A+ below 5, A below 30, B below 60, C below 200, D below 400, F from 400. A fall counts as
/// no increase.
Grade grade_for_increase(double increase_ms);

/// The grade of one phase and what it is based on.
struct PhaseGrade {
    Grade grade = Grade::a_plus;
    /// Loaded median minus idle ping, ms; none when every probe timed out.
    std::optional<double> increase_ms;
};

/// A phase's grade from its idle ping and its probes: the band of the loaded median's
/// increase; F when probes were sent and every one timed out; none without an idle ping or
/// without a probe.
std::optional<PhaseGrade> phase_grade(std::optional<double> idle_ping_ms, std::span<const ProbePoint> probes);

/// The test's grade: its worst phase's; none when no phase has one.
std::optional<Grade> worst_grade(std::span<const std::optional<Grade>> phases);

/// One line that says what a phase's grade means, for example
/// "C: latency rose by 80 ms under load; calls and games may stutter". The increase is shown
/// in whole milliseconds rounded down, so the figure never contradicts the band. With the
/// phase's name, the line says where it rose instead of "under load" ("rose by 80 ms during
/// upload"), as a test's grade names the phase it quotes.
std::string grade_explanation(const PhaseGrade& grade, std::string_view during = {});

void to_json(nlohmann::json& json, const SpeedPoint& point);
void to_json(nlohmann::json& json, const ProbePoint& point);

}  // namespace tachline::client::shape
