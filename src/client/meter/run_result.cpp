/*
 * Builds a run's loaded latency, goodput and bufferbloat grade from its measured phases. Probe
 * round trips are first rounded to the kept precision and summarized, then each finished phase is
 * graded against the idle ping. The worst of those grades stands for the test, together with the
 * phase to quote and whether all planned phases were covered. The label and sentence functions
 * only put that outcome into words.
 */
#include "client/meter/run_result.hpp"

#include <algorithm>

namespace tachline::client {

namespace {

/// A finished phase's name and its loaded latency, in the order they run.
struct FinishedPhase {
    const char* name;
    const LoadedLatency* loaded;
};

// The entries point into result, which must outlive the returned vector.
std::vector<FinishedPhase> finished_phases(const RunResult& result) {
    std::vector<FinishedPhase> phases;
    if (result.download) phases.push_back({"download", &result.download->loaded});
    if (result.upload) phases.push_back({"upload", &result.upload->loaded});
    if (result.both) phases.push_back({"both", &result.both->loaded});
    return phases;
}

/// A phase as a grade's sentence names it.
std::string_view phase_words(const std::string& phase) {
    // The view refers to a literal or to the caller's string, so it must not outlive that string.
    if (phase == "both") return "download and upload at once";
    return phase;
}

}  // namespace

LoadedLatency loaded_latency(std::span<const std::pair<double, std::optional<double>>> sent, double end_ms) {
    LoadedLatency loaded;
    std::vector<double> kept;
    for (const auto& [sent_ms, rtt_ms] : sent) {
        // A probe sent exactly at end_ms still counts; a later one adds to neither samples nor
        // timeouts.
        if (sent_ms > end_ms) continue;
        ++(rtt_ms ? loaded.samples : loaded.timeouts);
        // probe_point throws for a round trip of 0, so the value is lifted to a tiny positive one
        // first, which then becomes one step, 0.001 ms.
        loaded.probes.push_back(shape::probe_point(sent_ms, rtt_ms ? std::optional(std::max(*rtt_ms, 1e-6)) : std::nullopt,
                                                   shape::client_rtt_steps));
        if (rtt_ms) kept.push_back(*loaded.probes.back().ms);
    }
    loaded.summary = summarize(std::move(kept));
    return loaded;
}

double shown_goodput_mbps(const PhaseResult& phase) {
    return goodput_mbps(phase.bytes, rounded(phase.seconds, seconds_decimals));
}

std::optional<shape::PhaseGrade> loaded_grade(const RunResult& result, const LoadedLatency& loaded) {
    auto grade = shape::phase_grade(result.latency ? std::optional(result.latency->ping_ms) : std::nullopt, loaded.probes);
    if (grade && grade->increase_ms) {
        // Medians and pings are exact to half a microsecond: no float remainder may move a rise
        // of 30 ms into the band below.
        grade->increase_ms = rounded(*grade->increase_ms, 4);
        // The band is chosen again because phase_grade used the unrounded rise: 29.9999999999
        // would have earned an A, while the rounded 30 is a B.
        grade->grade = shape::grade_for_increase(*grade->increase_ms);
    }
    return grade;
}

std::optional<TestGrade> test_grade(const RunResult& result) {
    std::optional<TestGrade> test;
    for (const FinishedPhase& phase : finished_phases(result)) {
        const auto grade = loaded_grade(result, *phase.loaded);
        if (!grade) continue;
        if (!test) test = TestGrade{grade->grade, {}, false, phase.name, grade->increase_ms};
        test->phases.emplace_back(phase.name);
        // An unanswered phase is further from smooth than any rise.
        const bool above_quoted = test->increase_ms && (!grade->increase_ms || *grade->increase_ms > *test->increase_ms);
        // Grades are declared best first, so a greater one is worse. With download at 12 ms and
        // upload at 28 ms, both A, upload is quoted; on equal rises the earlier phase stays.
        if (grade->grade > test->grade || (grade->grade == test->grade && above_quoted)) {
            test->grade = grade->grade;
            test->quoted = phase.name;
            test->increase_ms = grade->increase_ms;
        }
    }
    // An empty plan makes all_of true, so the phases that finished count as the whole test.
    if (test) test->complete = std::ranges::all_of(result.planned, [&](const std::string& name) {
        return std::ranges::find(test->phases, name) != test->phases.end();
    });
    return test;
}

std::optional<shape::Grade> run_grade(const RunResult& result) {
    const auto grade = test_grade(result);
    if (!grade || !grade->complete) return std::nullopt;
    return grade->grade;
}

std::string grade_label(const TestGrade& grade) {
    if (grade.complete) return "Grade";
    std::string covered;
    for (std::size_t i = 0; i < grade.phases.size(); ++i) {
        // Two phases read "download and upload", three read "download, upload and both".
        if (i > 0) covered += i + 1 == grade.phases.size() ? " and " : ", ";
        covered += grade.phases[i];
    }
    return "Grade (" + covered + " only)";
}

std::string grade_sentence(const TestGrade& grade) {
    return shape::grade_explanation({grade.grade, grade.increase_ms}, phase_words(grade.quoted));
}

}  // namespace tachline::client
