#include <nlohmann/json.hpp>

#include "client/options.hpp"
#include "client/run_result.hpp"

namespace tachline::client {

namespace {

/// Keys in the order they are written.
using json = nlohmann::ordered_json;

json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

json phase_value(const std::optional<PhaseResult>& phase) {
    if (!phase) return nullptr;
    return {
        {"mbps", phase->mbps},
        {"goodput_mbps", goodput_mbps(phase->bytes, phase->seconds)},
        {"bytes", phase->bytes},
        {"seconds", phase->seconds},
        {"streams", phase->streams},
        {"loaded_latency_ms",
         {{"median", optional_number(phase->loaded.summary.median)},
          {"p90", optional_number(phase->loaded.summary.p90)},
          {"samples", phase->loaded.samples},
          {"timeouts", phase->loaded.timeouts}}},
        {"reconnects", phase->reconnects},
    };
}

}  // namespace

std::string json_text(const RunResult& result) {
    const json object{
        {"client", user_agent()},
        {"server", result.server.empty() ? json(nullptr) : json(result.server)},
        {"ping_ms", optional_number(result.latency ? std::optional(result.latency->ping_ms) : std::nullopt)},
        {"jitter_ms", optional_number(result.latency ? std::optional(result.latency->jitter_ms) : std::nullopt)},
        {"download", phase_value(result.download)},
        {"upload", phase_value(result.upload)},
        {"report_sent", result.report_sent},
        {"error", result.error ? json{{"phase", result.error->phase}, {"message", result.error->message}} : json(nullptr)},
    };
    return object.dump() + "\n";
}

}  // namespace tachline::client
