#include <charconv>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/output/result_text.hpp"
#include "client/transfer/network_options.hpp"

namespace tachline::client {

namespace {

/// Keys in the order they are written.
using json = nlohmann::ordered_json;

// One rounding per kind of figure, each written as its decimals and no float remainder:
// times in ms to the microsecond, durations in s to the microsecond, rates to 0.01 Mbit/s.
json time_ms(double value) { return rounded(value, 3); }
json seconds(double value) { return rounded(value, seconds_decimals); }
json rate(double value) { return rounded(value, 2); }
/// A median or a rise: the mean of two microsecond figures is exact to half a microsecond.
json exact_ms(double value) { return rounded(value, 4); }

json optional_value(const std::optional<double>& value, json (*figure)(double)) {
    return value ? figure(*value) : json(nullptr);
}

json grade_value(const std::optional<shape::Grade>& grade) {
    return grade ? json(std::string(shape::grade_name(*grade))) : json(nullptr);
}

json series_value(const std::vector<shape::SpeedPoint>& series) {
    json points = json::array();
    // A tick's time is whole milliseconds, its speed the page's whole kbit/s.
    for (const shape::SpeedPoint& point : series) points.push_back({{"t", rounded(point.t, 3)}, {"mbps", rounded(point.mbps, 3)}});
    return points;
}

json loaded_value(const LoadedLatency& loaded) {
    json probes = json::array();
    for (const shape::ProbePoint& probe : loaded.probes) {
        probes.push_back({{"t", rounded(probe.t, 3)}, {"ms", optional_value(probe.ms, time_ms)}});
    }
    return {{"median", optional_value(loaded.summary.median, exact_ms)},
            {"p90", optional_value(loaded.summary.p90, time_ms)},
            {"samples", loaded.samples},
            {"timeouts", loaded.timeouts},
            {"probes", std::move(probes)}};
}

/// The figures of one direction's transfer, as every phase starts.
json transfer_value(const PhaseResult& phase) {
    return {
        {"mbps", rate(phase.mbps)},
        {"goodput_mbps", rate(shown_goodput_mbps(phase))},
        {"bytes", phase.bytes},
        {"seconds", seconds(phase.seconds)},
        {"streams", phase.streams},
    };
}

/// A UDP stream's figures: null when it did not run or had none, the reason then beside it.
json udp_value(const std::optional<udp::Outcome>& outcome) {
    if (!outcome || !outcome->figures) return nullptr;
    const udp::Figures& f = *outcome->figures;
    const auto rtt = [&](double udp::RttSummary::*figure) {
        return f.rtt_ms ? time_ms((*f.rtt_ms).*figure) : json(nullptr);
    };
    return {{"sent", f.sent},
            {"loss_up_pct", rounded(f.loss_up_pct, 3)},
            {"loss_down_pct", rounded(f.loss_down_pct, 3)},
            {"loss_from_tally", f.tallied},
            {"longest_loss_run", f.longest_loss_run},
            {"reordered", f.reordered},
            {"duplicated", f.duplicated},
            {"late", f.late},
            {"rtt_ms", f.rtt_ms ? json{{"median", rtt(&udp::RttSummary::median)}, {"p90", rtt(&udp::RttSummary::p90)},
                                       {"p99", rtt(&udp::RttSummary::p99)}}
                                 : json(nullptr)},
            {"jitter_up_ms", optional_value(f.jitter_up_ms, time_ms)},
            {"jitter_down_ms", optional_value(f.jitter_down_ms, time_ms)},
            {"ipdv_up_p99_ms", optional_value(f.ipdv_up_p99_ms, time_ms)},
            {"ipdv_down_p99_ms", optional_value(f.ipdv_down_p99_ms, time_ms)}};
}

json udp_error_value(const std::optional<udp::Outcome>& outcome) {
    return outcome && !outcome->figures ? json(outcome->error) : json(nullptr);
}

/// What the loaded latency of a phase comes to: the probes, responsiveness and grade.
void add_loaded(json& object, const RunResult& result, const LoadedLatency& loaded) {
    const auto grade = loaded_grade(result, loaded);
    const auto rpm = shape::responsiveness_rpm(loaded.probes);
    object["loaded_latency_ms"] = loaded_value(loaded);
    // A whole number, written as one.
    object["responsiveness_rpm"] = rpm ? json(static_cast<std::int64_t>(*rpm)) : json(nullptr);
    object["grade"] = grade_value(grade ? std::optional(grade->grade) : std::nullopt);
}

json phase_value(const RunResult& result, const std::optional<PhaseResult>& phase) {
    if (!phase) return nullptr;
    json object = transfer_value(*phase);
    object["loaded_latency_ms"] = nullptr;  // keeps the key's place before reconnects
    object["reconnects"] = phase->reconnects;
    object["series"] = series_value(phase->series);
    add_loaded(object, result, phase->loaded);
    object["udp"] = udp_value(phase->udp);
    object["udp_error"] = udp_error_value(phase->udp);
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
    object["udp"] = udp_value(result.both->udp);
    object["udp_error"] = udp_error_value(result.both->udp);
    return object;
}

/// What the grade is based on, also when only some phases finished.
json grade_summary_value(const RunResult& result) {
    const auto grade = test_grade(result);
    if (!grade) return nullptr;
    return {{"grade", grade_value(grade->grade)},
            {"phases", grade->phases},
            {"complete", grade->complete},
            {"quoted_phase", grade->quoted},
            {"rise_ms", optional_value(grade->increase_ms, exact_ms)},
            {"text", grade_sentence(*grade)}};
}

/// The text with every number that has a fraction or an exponent written in its shortest
/// form: the library's number writer round-trips but now and then gives 17 digits
/// (2.2004609999999998 for 2.200461). A whole number keeps its ".0", as the library writes it.
std::string shortest_numbers(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            const std::size_t step = c == '\\' && i + 1 < text.size() ? 2 : 1;
            out.append(text, i, step);
            if (c == '"') in_string = false;
            i += step;
            continue;
        }
        const bool number = c == '-' || (c >= '0' && c <= '9');
        if (!number) {
            in_string = c == '"';
            out += c;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && std::string_view("0123456789.eE+-").find(text[end]) != std::string_view::npos) ++end;
        const std::string_view token(text.data() + i, end - i);
        double value = 0;
        const auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
        char buffer[40];
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
        if (token.find_first_of(".eE") == std::string_view::npos || parsed.ec != std::errc() ||
            parsed.ptr != token.data() + token.size() || written.ec != std::errc()) {
            out.append(token);
        } else {
            const std::string_view shortest(buffer, static_cast<std::size_t>(written.ptr - buffer));
            out.append(shortest);
            if (shortest.find_first_of(".e") == std::string_view::npos) out.append(".0");
        }
        i = end;
    }
    return out;
}

}  // namespace

std::string json_text(const RunResult& result) {
    const json object{
        {"client", user_agent()},
        {"time", {{"iso8601", iso8601(result.started)}, {"epoch_s", rounded(static_cast<double>(result.started.epoch_ms) / 1000, 3)}}},
        {"duration_s", seconds(result.duration_s)},
        {"server", result.server.empty() ? json(nullptr) : json(result.server)},
        {"ping_ms", optional_value(result.latency ? std::optional(result.latency->ping_ms) : std::nullopt, time_ms)},
        {"jitter_ms", optional_value(result.latency ? std::optional(result.latency->jitter_ms) : std::nullopt, time_ms)},
        {"udp_idle", udp_value(result.udp_idle)},
        {"udp_error", udp_error_value(result.udp_idle)},
        {"download", phase_value(result, result.download)},
        {"upload", phase_value(result, result.upload)},
        {"both", both_value(result)},
        {"grade", grade_value(run_grade(result))},
        {"grade_summary", grade_summary_value(result)},
        {"report_sent", result.report_sent},
        {"error", result.error ? json{{"phase", result.error->phase}, {"message", result.error->message}} : json(nullptr)},
    };
    return shortest_numbers(object.dump()) + "\n";
}

}  // namespace tachline::client
