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

std::string phase_lines(const char* name, const std::optional<PhaseResult>& phase) {
    if (!phase) return "";
    std::string text = label(name) + to_fixed(phase->mbps, 2) + " Mbps  (goodput " +
                       to_fixed(goodput_mbps(phase->bytes, phase->seconds), 2) + " Mbps, " +
                       to_fixed(static_cast<double>(phase->bytes) / 1e6, 1) + " MB in " + to_fixed(phase->seconds, 1) + " s, " +
                       std::to_string(phase->streams) + (phase->streams == 1 ? " stream)\n" : " streams)\n");
    const LoadedLatency& loaded = phase->loaded;
    text += label("");
    if (loaded.summary.median) {
        text += "loaded ping median " + ms(*loaded.summary.median) + ", p90 " + ms(*loaded.summary.p90);
    } else {
        text += "loaded ping: no answer";
    }
    text += " (" + std::to_string(loaded.samples) + " probes, " + std::to_string(loaded.timeouts) + " timed out)\n";
    if (phase->reconnects > 0) {
        text += label("") + std::to_string(phase->reconnects) + (phase->reconnects == 1 ? " reconnect" : " reconnects") +
                " after failed requests" + (phase->reconnect_cause.empty() ? "" : " (last: " + phase->reconnect_cause + ")") +
                "\n";
    }
    return text;
}

}  // namespace

std::string human_text(const RunResult& result) {
    if (result.server.empty()) return "";
    std::string text = label("Server") + result.server + "\n";
    if (result.latency) text += label("Ping") + ms(result.latency->ping_ms) + "  (jitter " + ms(result.latency->jitter_ms) + ")\n";
    text += phase_lines("Download", result.download);
    text += phase_lines("Upload", result.upload);
    return text;
}

}  // namespace tachline::client
