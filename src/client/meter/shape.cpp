/*
 * Defines how ticks and probes are rounded for the record, and derives responsiveness and
 * bufferbloat grades from the rounded probes. The point builders reject invalid input by throwing,
 * so later arithmetic can rely on finite times and positive round trips in the points they make.
 * Grading takes the median of the answered probes, subtracts the idle ping and looks the rise up
 * in one table of bands, which also supplies the wording of the explanation.
 */
#include "client/meter/shape.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tachline::client::shape {
namespace {

/// The nearest whole number, halves upwards: what the page's Math.round gives for every
/// finite value (std::floor(x + 0.5) differs just below one half).
double round_half_up(double value) {
    // For 0.49999999999999994, adding 0.5 would round up to 1 before the floor; comparing the
    // remainder gives 0. Halves go towards positive infinity, so -2.5 becomes -2.
    const double down = std::floor(value);
    return value - down >= 0.5 ? down + 1 : down;
}

void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(what);
}

/// The answered round trips, smallest first.
std::vector<double> answered_sorted(std::span<const ProbePoint> probes) {
    std::vector<double> times;
    for (const ProbePoint& probe : probes) {
        if (probe.ms) times.push_back(*probe.ms);
    }
    std::sort(times.begin(), times.end());
    return times;
}

/// Grade bands: an increase below the limit earns the grade.
struct Band {
    double below_ms;
    Grade grade;
    std::string_view meaning;
};

// Limits must stay in ascending order, since grade_for_increase takes the first band that fits. F
// has no row: it is what remains from 400 ms up.
constexpr std::array<Band, 5> bands{{
    {5, Grade::a_plus, "calls, games and video stay smooth"},
    {30, Grade::a, "calls and games stay smooth"},
    {60, Grade::b, "calls and games mostly stay smooth"},
    {200, Grade::c, "calls and games may stutter"},
    {400, Grade::d, "calls break up and games lag"},
}};
constexpr std::string_view f_meaning = "calls and games are hard to use while the link is busy";

}  // namespace

SpeedPoint speed_point(double t_ms, double mbps) {
    require(std::isfinite(t_ms) && t_ms >= 0, "a tick's time must be a finite number from 0");
    require(std::isfinite(mbps) && mbps >= 0, "a tick's speed must be a finite number from 0");
    // A tick at 1234.5 ms showing 93.4567 Mbps is stored as 1.235 s and 93.457 Mbps.
    return {round_half_up(t_ms) / 1000, round_half_up(mbps * 1000) / 1000};
}

ProbePoint probe_point(double t_ms, std::optional<double> rtt_ms, int steps_per_ms) {
    require(std::isfinite(t_ms) && t_ms >= 0, "a probe's time must be a finite number from 0");
    if (!rtt_ms) return {round_half_up(t_ms) / 1000, std::nullopt};
    require(std::isfinite(*rtt_ms) && *rtt_ms > 0, "a round trip must be a finite number above 0");
    // A round trip shorter than the step shown is kept as one step, as the page keeps it.
    const double steps = static_cast<double>(steps_per_ms);
    // With 10 steps per millisecond, 0.02 ms makes 0.2 steps, rounds to 0 and is raised to 1 step,
    // 0.1 ms. The time is rounded to whole milliseconds whatever the step.
    return {round_half_up(t_ms) / 1000, std::max(round_half_up(*rtt_ms * steps), 1.0) / steps};
}

// Nothing is dropped below 20 round trips; 20 drop one and 45 drop two. The result is below n for
// any n above 0, so the trimmed mean has at least one value to divide by.
std::size_t trimmed_count(std::size_t n) { return n / 20; }

std::optional<double> trimmed_mean_ms(std::span<const ProbePoint> probes) {
    const std::vector<double> times = answered_sorted(probes);
    if (times.empty()) return std::nullopt;
    const std::size_t kept = times.size() - trimmed_count(times.size());
    double sum = 0;
    for (std::size_t i = 0; i < kept; ++i) sum += times[i];
    return sum / static_cast<double>(kept);
}

std::optional<double> responsiveness_rpm(std::span<const ProbePoint> probes) {
    const std::optional<double> mean = trimmed_mean_ms(probes);
    if (!mean) return std::nullopt;
    // A mean of 40 ms gives 1500. Probes built by probe_point have round trips above 0, which
    // keeps this division finite.
    return round_half_up(60000 / *mean);
}

std::optional<double> loaded_median_ms(std::span<const ProbePoint> probes) {
    const std::vector<double> times = answered_sorted(probes);
    const std::size_t n = times.size();
    if (n == 0) return std::nullopt;
    // Round trips of 10, 20, 40 and 80 ms give 30.
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

std::string_view grade_name(Grade grade) {
    static constexpr std::array<std::string_view, 6> names{"A+", "A", "B", "C", "D", "F"};
    // The enumerator's value is the index, so names must follow the order in which Grade is
    // declared.
    return names[static_cast<std::size_t>(grade)];
}

Grade grade_for_increase(double increase_ms) {
    for (const Band& band : bands) {
        // The limit itself belongs to the next band: a rise of exactly 5 ms is an A. A negative
        // rise is below the first limit and earns A+.
        if (increase_ms < band.below_ms) return band.grade;
    }
    return Grade::f;
}

std::optional<PhaseGrade> phase_grade(std::optional<double> idle_ping_ms, std::span<const ProbePoint> probes) {
    // No probes sent means no grade, whereas probes sent but none answered means F without a rise.
    // An idle ping of 12 ms and a loaded median of 40 ms give a rise of 28 ms, an A.
    if (!idle_ping_ms || probes.empty()) return std::nullopt;
    const std::optional<double> median = loaded_median_ms(probes);
    if (!median) return PhaseGrade{Grade::f, std::nullopt};
    const double increase = *median - *idle_ping_ms;
    return PhaseGrade{grade_for_increase(increase), increase};
}

std::optional<Grade> worst_grade(std::span<const std::optional<Grade>> phases) {
    std::optional<Grade> worst;
    for (const std::optional<Grade>& grade : phases) {
        // Phases without a grade are skipped, not counted as bad.
        if (grade && (!worst || *grade > *worst)) worst = grade;
    }
    return worst;
}

std::string grade_explanation(const PhaseGrade& grade, std::string_view during) {
    std::string text{grade_name(grade.grade)};
    text += ": ";
    std::string_view meaning = f_meaning;
    // No band carries F, so for F the loop leaves f_meaning in place.
    for (const Band& band : bands) {
        if (band.grade == grade.grade) meaning = band.meaning;
    }
    const std::string where = during.empty() ? std::string("under load") : "during " + std::string(during);
    if (!grade.increase_ms) {
        return text + "no probe was answered " + where + "; calls and games fail while the link is busy";
    }
    // Rounding 29.8 to 30 would print a figure from band B beside an A. A rise below 1 ms becomes
    // 0 and is worded as no rise.
    const double whole = std::floor(*grade.increase_ms);
    if (whole <= 0) {
        text += "latency did not rise under load";
    } else {
        text += "latency rose by " + std::to_string(static_cast<long long>(whole)) + " ms " + where;
    }
    return text + "; " + std::string(meaning);
}

// The JSON library finds these overloads by argument-dependent lookup, so they must keep this name
// and stay in the namespace of the point types.
void to_json(nlohmann::json& json, const SpeedPoint& point) { json = {{"t", point.t}, {"mbps", point.mbps}}; }

void to_json(nlohmann::json& json, const ProbePoint& point) {
    // A timed-out probe keeps its "ms" key with null, so every probe object has the same keys.
    json = {{"t", point.t}, {"ms", point.ms ? nlohmann::json(*point.ms) : nlohmann::json(nullptr)}};
}

}  // namespace tachline::client::shape
