#include "client/output/run_plot.hpp"

namespace tachline::client {

namespace {

plot::SpeedSeries speed_series(const char* label, const PhaseResult& phase) {
    return {label, phase.mbps, phase.series};
}

plot::Phase plot_phase(const RunResult& result, const char* name, std::vector<plot::SpeedSeries> speeds,
                       const LoadedLatency& loaded, const std::optional<udp::Outcome>& udp) {
    plot::Phase phase{.name = name, .speeds = std::move(speeds), .probes = loaded.probes};
    if (udp && udp->figures) {
        // The stream's times count from its first send, which came start_ms into the phase;
        // the plot's are seconds from the phase start.
        for (const double t : udp->figures->lost_ms) phase.udp_lost_t.push_back((udp->start_ms + t) / 1000);
        for (const auto& [from, to] : {std::pair{&udp->figures->jitter_up_series, &phase.jitter_up},
                                       std::pair{&udp->figures->jitter_down_series, &phase.jitter_down}}) {
            for (const auto& [t, ms] : *from) to->emplace_back((udp->start_ms + t) / 1000, ms);
        }
    }
    phase.loaded_median_ms = loaded.summary.median;
    phase.loaded_p90_ms = loaded.summary.p90;
    phase.responsiveness_rpm = shape::responsiveness_rpm(loaded.probes);
    if (const auto grade = loaded_grade(result, loaded)) phase.grade = grade->grade;
    return phase;
}

}  // namespace

plot::Plot run_plot(const RunResult& result) {
    plot::Plot plot{.server = result.server, .time = utc_minute(result.started)};
    if (result.latency) {
        plot.ping_ms = result.latency->ping_ms;
        plot.jitter_ms = result.latency->jitter_ms;
    }
    if (const auto grade = test_grade(result)) {
        plot.grade = grade->grade;
        plot.grade_label = grade_label(*grade);
        plot.grade_sentence = grade_sentence(*grade);
    }
    if (result.download) {
        plot.phases.push_back(
            plot_phase(result, "Download", {speed_series("Download", *result.download)}, result.download->loaded,
                       result.download->udp));
    }
    if (result.upload) {
        plot.phases.push_back(plot_phase(result, "Upload", {speed_series("Upload", *result.upload)}, result.upload->loaded,
                                         result.upload->udp));
    }
    if (result.both) {
        plot.phases.push_back(plot_phase(result, "Both directions",
                                         {speed_series("Download", result.both->download),
                                          speed_series("Upload", result.both->upload)},
                                         result.both->loaded, result.both->udp));
    }
    return plot;
}

}  // namespace tachline::client
