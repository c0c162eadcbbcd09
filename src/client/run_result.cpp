#include "client/run_result.hpp"

namespace tachline::client {

std::optional<shape::PhaseGrade> loaded_grade(const RunResult& result, const LoadedLatency& loaded) {
    return shape::phase_grade(result.latency ? std::optional(result.latency->ping_ms) : std::nullopt, loaded.probes);
}

std::optional<shape::Grade> run_grade(const RunResult& result) {
    std::vector<std::optional<shape::Grade>> grades;
    auto add = [&](const LoadedLatency& loaded) {
        const auto grade = loaded_grade(result, loaded);
        grades.push_back(grade ? std::optional(grade->grade) : std::nullopt);
    };
    if (result.download) add(result.download->loaded);
    if (result.upload) add(result.upload->loaded);
    if (result.both) add(result.both->loaded);
    return shape::worst_grade(grades);
}

}  // namespace tachline::client
