// Writes the plot of a made-up run on a 50 Mbit/s link with a deep queue, so that a browser
// can render it: plot_svg_sample OUT.svg
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>

#include "client/meter/meter.hpp"
#include "client/output/plot_svg.hpp"

namespace {

using namespace tachline::client;

/// A small fixed noise source: the same picture on every run.
struct Noise {
    std::uint32_t state = 12345;
    double next() {
        // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on. Each draw advances
        // the shared state, so an added or dropped draw changes the noise of whatever is generated
        // after it.
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, so the quotient lies in [0, 1) and the result in
        // [-0.5, 0.5).
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5;
    }
};

plot::SpeedSeries speed(const char* label, double mbps, double ramp_s, Noise& noise) {
    plot::SpeedSeries series{label, mbps, {}};
    for (int tick = 1; tick <= 125; ++tick) {
        const double t_ms = tick * 100.0;
        // Climbs exponentially towards mbps with time constant ramp_s, with up to 1.5% noise
        // either way. For 47.6 and 0.6 s, tick 6 (600 ms) gives about 30.1 before noise.
        const double live = mbps * (1 - std::exp(-t_ms / 1000 / ramp_s)) * (1 + 0.03 * noise.next());
        series.points.push_back(shape::speed_point(t_ms, std::max(live, 0.0)));
    }
    return series;
}

/// Probes one after another, 250 ms apart after each answer; timeouts where asked.
std::vector<shape::ProbePoint> probes(double queue_ms, double spread_ms, std::initializer_list<int> timed_out, Noise& noise) {
    std::vector<shape::ProbePoint> out;
    double t_ms = 300;
    // Time ends the loop, while i only numbers the probes for timed_out, so an index past the last
    // probe has no effect.
    for (int i = 0; t_ms < 12400; ++i) {
        const bool lost = std::find(timed_out.begin(), timed_out.end(), i) != timed_out.end();
        const double fill = 1 - std::exp(-t_ms / 1500);
        // The queue's delay grows with a 1500 ms time constant: at 300 ms fill is about 0.18, so a
        // 58 ms queue gives about 12.3 ms before noise. It is computed for lost probes too, so
        // marking one as lost does not shift the noise draws.
        const double rtt = 1.8 + queue_ms * fill + spread_ms * noise.next();
        out.push_back(shape::probe_point(t_ms, lost ? std::nullopt : std::optional(rtt)));
        // A timed-out probe moves the clock on by 1250 ms, an answered one by its round trip plus
        // 250 ms.
        t_ms += (lost ? 1000 : rtt) + 250;
    }
    return out;
}

plot::Phase phase(const char* name, std::vector<plot::SpeedSeries> speeds, std::vector<shape::ProbePoint> round_trips,
                  double ping_ms) {
    plot::Phase out{name, std::move(speeds), std::move(round_trips)};
    // From here on the probes must be read through out, because round_trips has been moved from.
    out.loaded_median_ms = shape::loaded_median_ms(out.probes);
    out.responsiveness_rpm = shape::responsiveness_rpm(out.probes);
    if (const auto grade = shape::phase_grade(ping_ms, out.probes)) out.grade = grade->grade;
    std::vector<double> answered;
    for (const auto& probe : out.probes) {
        // Timeouts carry no time and are left out, so the 90th percentile covers answered probes
        // only.
        if (probe.ms) answered.push_back(*probe.ms);
    }
    out.loaded_p90_ms = summarize(answered).p90;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: plot_svg_sample OUT.svg\n";
        return 2;
    }
    Noise noise;
    // Equals the base round trip in probes(), so the rise under load comes from the simulated
    // queue and noise alone.
    const double ping = 1.8;
    plot::Plot run{.server = "http://192.168.1.20:3000/", .time = "2026-12-24 17:30 UTC", .ping_ms = ping, .jitter_ms = 0.4};
    run.phases.push_back(phase("Download", {speed("Download", 47.6, 0.6, noise)}, probes(58, 8, {}, noise), ping));
    run.phases.push_back(phase("Upload", {speed("Upload", 46.9, 0.4, noise)}, probes(116, 10, {21}, noise), ping));
    run.phases.push_back(phase("Both directions", {speed("Download", 44.1, 0.6, noise), speed("Upload", 41.8, 0.5, noise)},
                               probes(170, 14, {}, noise), ping));
    std::vector<std::optional<shape::Grade>> grades;
    for (const auto& p : run.phases) grades.push_back(p.grade);
    run.grade = shape::worst_grade(grades);
    // The header's grade line quotes the phase of that grade whose latency rose most.
    const plot::Phase* quoted = nullptr;
    for (const auto& p : run.phases) {
        // The strict comparison keeps the earlier phase on a tie.
        if (p.grade == run.grade && (!quoted || *p.loaded_median_ms > *quoted->loaded_median_ms)) quoted = &p;
    }
    if (quoted) {
        const std::string during = quoted->name == "Both directions" ? "download and upload at once" : quoted->name;
        run.grade_sentence = shape::grade_explanation({*run.grade, *quoted->loaded_median_ms - ping}, during);
    }
    std::ofstream(argv[1]) << plot::plot_svg(run);
    return 0;
}
