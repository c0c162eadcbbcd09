#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/meter/shape.hpp"

/// The picture of a run: per phase the speed over time and, on an axis of its own, the
/// loaded round trips over time, as one self-contained SVG document.
namespace tachline::client::plot {

/// One direction's speed in a phase.
struct SpeedSeries {
    /// "Download" or "Upload".
    std::string label;
    /// The phase's figure in Mbps, when it has one.
    std::optional<double> mbps;
    std::vector<shape::SpeedPoint> points;
};

/// One transfer phase.
struct Phase {
    /// "Download", "Upload" or "Both directions".
    std::string name;
    /// One series, or one per direction when both ran at once.
    std::vector<SpeedSeries> speeds;
    /// The loaded-latency probes; empty when none were sent.
    std::vector<shape::ProbePoint> probes;
    std::optional<double> loaded_median_ms, loaded_p90_ms, responsiveness_rpm;
    std::optional<shape::Grade> grade;
    /// The UDP stream beside it, seconds from the phase start: when each datagram that got
    /// no answer was sent, and each direction's interarrival jitter over time (t, jitter ms).
    std::vector<double> udp_lost_t;
    std::vector<std::pair<double, double>> jitter_up, jitter_down;
};

/// A run as the plot shows it.
struct Plot {
    /// The server tested, as http://host:port/.
    std::string server;
    /// When the run started, as it is to be shown.
    std::string time;
    std::optional<double> ping_ms, jitter_ms;
    /// The grade of the phases that finished with one, and what it covers: "Grade", or
    /// "Grade (download only)" for part of a test.
    std::optional<shape::Grade> grade;
    std::string grade_label = "Grade";
    /// What the grade means, naming the phase it quotes; a line of the header when set.
    std::string grade_sentence;
    std::vector<Phase> phases;
};

/// The SVG document: no script, no reference to anything outside it, every text escaped.
std::string plot_svg(const Plot& plot);

/// The top of a value axis and its step: 1, 2 or 5 times a power of ten, at most max_steps
/// steps up to a top at or above max_value; fallback_top in max_steps steps when there is
/// nothing above 0 to show.
struct Axis {
    double top = 0;
    double step = 0;
};
Axis value_axis(double max_value, double fallback_top, int max_steps = 5);

}  // namespace tachline::client::plot
