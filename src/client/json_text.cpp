#include <nlohmann/json.hpp>

#include "client/options.hpp"
#include "client/run_result.hpp"

namespace tachline::client {

namespace {

/// Keys in the order they are written.
using json = nlohmann::ordered_json;

json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

json grade_value(const std::optional<shape::Grade>& grade) {
    return grade ? json(std::string(shape::grade_name(*grade))) : json(nullptr);
}

json series_value(const std::vector<shape::SpeedPoint>& series) {
    json points = json::array();
    for (const shape::SpeedPoint& point : series) points.push_back({{"t", point.t}, {"mbps", point.mbps}});
    return points;
}

json loaded_value(const LoadedLatency& loaded) {
    json probes = json::array();
    for (const shape::ProbePoint& probe : loaded.probes) {
        probes.push_back({{"t", probe.t}, {"ms", optional_number(probe.ms)}});
    }
    return {{"median", optional_number(loaded.summary.median)},
            {"p90", optional_number(loaded.summary.p90)},
            {"samples", loaded.samples},
            {"timeouts", loaded.timeouts},
            {"probes", std::move(probes)}};
}

/// The figures of one direction's transfer, as every phase starts.
json transfer_value(const PhaseResult& phase) {
    return {
        {"mbps", phase.mbps},
        {"goodput_mbps", goodput_mbps(phase.bytes, phase.seconds)},
        {"bytes", phase.bytes},
        {"seconds", phase.seconds},
        {"streams", phase.streams},
    };
}

/// What the loaded latency of a phase comes to: the probes, responsiveness and grade.
void add_loaded(json& object, const RunResult& result, const LoadedLatency& loaded) {
    const auto grade = loaded_grade(result, loaded);
    object["loaded_latency_ms"] = loaded_value(loaded);
    object["responsiveness_rpm"] = optional_number(shape::responsiveness_rpm(loaded.probes));
    object["grade"] = grade_value(grade ? std::optional(grade->grade) : std::nullopt);
}

json phase_value(const RunResult& result, const std::optional<PhaseResult>& phase) {
    if (!phase) return nullptr;
    json object = transfer_value(*phase);
    object["loaded_latency_ms"] = nullptr;  // keeps the key's place before reconnects
    object["reconnects"] = phase->reconnects;
    object["series"] = series_value(phase->series);
    add_loaded(object, result, phase->loaded);
    return object;
}

json both_value(const RunResult& result) {
    if (!result.both) return nullptr;
    json object;
    for (const auto& [name, leg] : {std::pair{"download", &result.both->download}, std::pair{"upload", &result.both->upload}}) {
        json direction = transfer_value(*leg);
        direction["series"] = series_value(leg->series);
        object[name] = std::move(direction);
    }
    add_loaded(object, result, result.both->loaded);
    return object;
}

}  // namespace

std::string json_text(const RunResult& result) {
    const json object{
        {"client", user_agent()},
        {"server", result.server.empty() ? json(nullptr) : json(result.server)},
        {"ping_ms", optional_number(result.latency ? std::optional(result.latency->ping_ms) : std::nullopt)},
        {"jitter_ms", optional_number(result.latency ? std::optional(result.latency->jitter_ms) : std::nullopt)},
        {"download", phase_value(result, result.download)},
        {"upload", phase_value(result, result.upload)},
        {"both", both_value(result)},
        {"grade", grade_value(run_grade(result))},
        {"report_sent", result.report_sent},
        {"error", result.error ? json{{"phase", result.error->phase}, {"message", result.error->message}} : json(nullptr)},
    };
    return object.dump() + "\n";
}

}  // namespace tachline::client
