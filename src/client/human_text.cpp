#include <cstdio>

#include "client/run_result.hpp"

namespace tachline::client {

namespace {

std::string ms(double value) { return to_fixed(value, value < 10 ? 3 : 1) + " ms"; }

/// The label column: every figure starts at the same column.
std::string label(const char* name) {
    char text[16];
    std::snprintf(text, sizeof text, "%-10s", name);
    return text;
}

/// A direction's speed figures and what moved, ending the line.
std::string transfer_figures(const PhaseResult& phase) {
    return to_fixed(phase.mbps, 2) + " Mbps  (goodput " + to_fixed(goodput_mbps(phase.bytes, phase.seconds), 2) +
           " Mbps, " + to_fixed(static_cast<double>(phase.bytes) / 1e6, 1) + " MB in " + to_fixed(phase.seconds, 1) +
           " s, " + std::to_string(phase.streams) + (phase.streams == 1 ? " stream)\n" : " streams)\n");
}

std::string reconnect_line(const PhaseResult& phase) {
    if (phase.reconnects == 0) return "";
    return label("") + std::to_string(phase.reconnects) + (phase.reconnects == 1 ? " reconnect" : " reconnects") +
           " after failed requests" + (phase.reconnect_cause.empty() ? "" : " (last: " + phase.reconnect_cause + ")") + "\n";
}

/// The loaded-latency line: the round trips, then the responsiveness and the grade.
std::string loaded_line(const RunResult& result, const LoadedLatency& loaded) {
    std::string text = label("");
    if (loaded.summary.median) {
        text += "loaded median " + ms(*loaded.summary.median) + ", p90 " + ms(*loaded.summary.p90);
    } else {
        text += "loaded ping: no answer";
    }
    if (const auto rpm = shape::responsiveness_rpm(loaded.probes)) text += ", " + to_fixed(*rpm, 0) + " RPM";
    if (const auto grade = loaded_grade(result, loaded)) text += ", grade " + std::string(shape::grade_name(grade->grade));
    return text + " (" + std::to_string(loaded.samples) + " probes, " + std::to_string(loaded.timeouts) + " timed out)\n";
}

std::string phase_lines(const RunResult& result, const char* name, const std::optional<PhaseResult>& phase) {
    if (!phase) return "";
    return label(name) + transfer_figures(*phase) + loaded_line(result, phase->loaded) + reconnect_line(*phase);
}

std::string both_lines(const RunResult& result) {
    if (!result.both) return "";
    const BothResult& both = *result.both;
    return label("Both") + "download " + transfer_figures(both.download) + label("") + "upload   " +
           transfer_figures(both.upload) + loaded_line(result, both.loaded) + reconnect_line(both.download) +
           reconnect_line(both.upload);
}

}  // namespace

std::string human_text(const RunResult& result) {
    if (result.server.empty()) return "";
    std::string text = label("Server") + result.server + "\n";
    if (result.latency) text += label("Ping") + ms(result.latency->ping_ms) + "  (jitter " + ms(result.latency->jitter_ms) + ")\n";
    text += phase_lines(result, "Download", result.download);
    text += phase_lines(result, "Upload", result.upload);
    text += both_lines(result);
    // The worst phase's grade, in words.
    std::optional<shape::PhaseGrade> worst;
    for (const LoadedLatency* loaded : {result.download ? &result.download->loaded : nullptr,
                                        result.upload ? &result.upload->loaded : nullptr,
                                        result.both ? &result.both->loaded : nullptr}) {
        if (!loaded) continue;
        const auto grade = loaded_grade(result, *loaded);
        if (grade && (!worst || grade->grade > worst->grade)) worst = grade;
    }
    if (worst) text += label("Grade") + shape::grade_explanation(*worst) + "\n";
    return text;
}

}  // namespace tachline::client
