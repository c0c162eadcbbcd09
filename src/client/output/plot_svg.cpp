/*
 * Draws a speed test's result as one standalone SVG document, built by appending strings. The
 * entry function writes the header and calls phase_block for each phase; that scans the phase's
 * samples for their largest time and values, makes the scales with value_axis and hands a Frame to
 * the speed chart and another to the latency chart below it. A Frame turns seconds and figures
 * into SVG units, and ThinLine cuts long lines down before they are written. SVG paints elements
 * in document order, so the order of the appends decides what lies on top. ThinLine and the mark
 * spacing need samples in time order.
 */
#include "client/output/plot_svg.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "client/meter/meter.hpp"
#include "common/figures.hpp"
#include "common/utf8.hpp"

namespace tachline::client::plot {
namespace {

// The page's palette, so that a plot and the page read alike.
constexpr std::string_view ink = "#162033";
constexpr std::string_view muted = "#566074";
constexpr std::string_view grid = "#e3e8f1";
constexpr std::string_view round_trip_ink = "#d9480f";
constexpr std::string_view timeout_ink = "#c62828";
constexpr std::string_view jitter_ink = "#2b8a3e";
constexpr std::string_view udp_loss_ink = "#ae3ec9";
// Indexed by the series' place modulo the array's size, in the chart and in the legend alike; both
// must use the same index or the swatch names the wrong line.
constexpr std::array<std::string_view, 2> speed_inks{"#2a7bff", "#8d5cff"};

// Geometry in SVG units (CSS pixels at 100 %).
constexpr double width = 880;
// The left margin holds the value ticks, which end 8 units before the chart; the plot between the
// margins is 880 - 70 - 28 = 782 units wide.
constexpr double left = 70, right = 28;
constexpr double plot_width = width - left - right;
// Holds the title's baseline at 32 and the summary's at 56; the grade line, at 76, needs the extra
// height below.
constexpr double header_height = 78;
/// The header's line that says what the grade means, when there is one.
constexpr double grade_line_height = 18;
/// The average advance of a character of the 13-unit font: a longer text is squeezed to fit.
constexpr double char_width = 6.6;
// Room for the three heading rows of a block, with baselines 20, 40 and 62 below its top.
constexpr double heading_height = 70;
constexpr double speed_height = 170;
constexpr double between_charts = 46;
constexpr double latency_height = 96;
// Holds the time ticks, 18 below the latency chart, and also absorbs the 14 units by which
// phase_block moves both charts down: 56 - 14 = 42 remain under the chart.
constexpr double below_charts = 56;
// 70 + 170 + 46 + 96 + 56 = 438 units. plot_svg stacks the blocks at this distance, so a row added
// to phase_block must be counted here or it runs into the next block.
constexpr double phase_height = heading_height + speed_height + between_charts + latency_height + below_charts;

// Makes a text fit for element content and for quoted attributes, as both kinds of quote are
// replaced too. Going byte by byte is enough: the bytes of a multi-byte UTF-8 character are all
// 0x80 or above and pass through unchanged.
std::string escape(std::string_view bytes) {
    // Bytes that are not UTF-8 would make the whole document unreadable to an XML parser.
    const std::string text = utf8::decode_lossy(bytes);
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters other than tab and line ends are not allowed in XML at all.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                out += ' ';
            } else {
                out += c;
            }
        }
    }
    return out;
}

/// A coordinate with one decimal: enough for a screen, short in the file.
std::string coordinate(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

/// A figure as every surface prints it (common/figures.hpp).
std::string mbps_text(double mbps) { return figures::mbps_text(mbps) + " Mbps"; }
std::string ms_text(double ms) { return figures::ms_text(ms) + " ms"; }

/// A tick label: as many decimals as the step needs.
std::string tick_text(double value, double step) {
    // A step of 0.5 gives ceil(0.30) = 1 decimal, 0.05 gives ceil(1.30) = 2. The 1e-9 keeps a step
    // of 0.1, whose logarithm may come out a hair beyond -1, from getting a second decimal.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return fixed_ties_up(value, decimals);
}

// The text is escaped here, so callers pass it raw; escaping it before would show the entities.
// The attributes go in as they are and must already be well-formed markup. The y is the text's
// baseline, not its top.
std::string text_element(double x, double y, std::string_view text, std::string_view attributes = {}) {
    std::string out = "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\"";
    if (!attributes.empty()) out += " " + std::string(attributes);
    return out + ">" + escape(text) + "</text>\n";
}

/// Joins the parts that are present with a middle dot.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        // An absent part leaves no stray dot: a title without a server reads as the name, one dot
        // and the time.
        if (part.empty()) continue;
        if (!out.empty()) out += " \u00b7 ";
        out += part;
    }
    return out;
}

/// A chart's frame: where it is on the page and the scales of its two axes.
struct Frame {
    double top, height;
    Axis time, value;
    // Clamping keeps a sample outside the scale at the chart's edge instead of over the margins.
    // Both tops must be above zero, as they divide; phase_block sees to that with its fallbacks.
    double x(double t) const { return left + std::clamp(t / time.top, 0.0, 1.0) * plot_width; }
    // SVG's y grows downwards, so zero sits at the frame's foot. With top 84, height 170 and a
    // scale to 100, a value of 25 lands at 84 + 170 - 42.5 = 211.5.
    double y(double v) const { return top + height - std::clamp(v / value.top, 0.0, 1.0) * height; }
};

/// Grid lines, value ticks with the unit, and the time ticks below the chart.
std::string axes(const Frame& frame, std::string_view kind, std::string_view unit) {
    std::string out;
    // The top is a whole number of steps, but the division may give 4.9999999; rounding keeps the
    // topmost grid line, which truncation would lose.
    const int value_steps = static_cast<int>(std::lround(frame.value.top / frame.value.step));
    for (int i = 0; i <= value_steps; ++i) {
        const double v = frame.value.step * i;
        const std::string y = coordinate(frame.y(v));
        // The line at zero takes the darker colour, as the chart's base; the others stay faint
        // behind the data.
        out += "<line x1=\"" + coordinate(left) + "\" y1=\"" + y + "\" x2=\"" + coordinate(left + plot_width) + "\" y2=\"" +
               y + "\" stroke=\"" + std::string(i == 0 ? muted : grid) + "\" stroke-width=\"1\"/>\n";
        out += text_element(left - 8, frame.y(v) + 4, tick_text(v, frame.value.step),
                            "class=\"tick " + std::string(kind) + "\" text-anchor=\"end\" fill=\"" + std::string(muted) + "\"");
    }
    out += text_element(left - 8, frame.top - 10, unit, "text-anchor=\"end\" fill=\"" + std::string(muted) + "\"");
    // The time axis ends where the phase ended; its last tick carries the unit.
    const int time_steps = static_cast<int>(std::floor(frame.time.top / frame.time.step + 1e-9));
    // The time axis need not end on a tick, so the count above rounds down: 12.3 s with a step of
    // 2 gives 6 steps and a last tick at "12 s". The small addition there saves a final tick whose
    // division falls just short.
    for (int i = 0; i <= time_steps; ++i) {
        const double t = frame.time.step * i;
        const std::string x = coordinate(frame.x(t));
        const double bottom = frame.top + frame.height;
        out += "<line x1=\"" + x + "\" y1=\"" + coordinate(bottom) + "\" x2=\"" + x + "\" y2=\"" + coordinate(bottom + 4) +
               "\" stroke=\"" + std::string(muted) + "\"/>\n";
        out += text_element(frame.x(t), bottom + 18, tick_text(t, frame.time.step) + (i == time_steps ? " s" : ""),
                            "class=\"tick time\" text-anchor=\"middle\" fill=\"" + std::string(muted) + "\"");
    }
    return out;
}

std::string no_data(const Frame& frame, std::string_view text) {
    return text_element(left + plot_width / 2, frame.top + frame.height / 2 + 5, text,
                        "class=\"empty\" text-anchor=\"middle\" fill=\"" + std::string(muted) + "\"");
}

/// The screen points of a line, at most four per pixel column (where it enters the column,
/// its lowest and highest point there, where it leaves), so that a phase of hours draws as
/// its envelope in a file of a few hundred kilobytes.
class ThinLine {
public:
    // Points must come with x never going back: only the current column is open, and a return to
    // an earlier one would start it anew. The first point of a column is also its lowest and
    // highest until another beats it; the strict comparisons keep the earliest of equal extremes.
    void add(double x, double y) {
        const double column = std::floor(x);
        if (count_ == 0 || column != column_) {
            flush();
            column_ = column;
            first_ = low_ = high_ = {x, y};
            low_index_ = high_index_ = 0;
        } else {
            if (y < low_.second) low_ = {x, y}, low_index_ = count_;
            if (y > high_.second) high_ = {x, y}, high_index_ = count_;
        }
        last_ = {x, y};
        ++count_;
    }
    /// "x,y x,y ..." of the kept points; empty without any.
    std::string points() {
        // The last column is still open, as only a change of column closes one; without this flush
        // the line would lose its end.
        flush();
        std::string out;
        for (const auto& [x, y] : kept_) {
            if (!out.empty()) out += ' ';
            out += coordinate(x);
            out += ',';
            out += coordinate(y);
        }
        return out;
    }
    // Looks at the open column as well, since a short line may not have flushed anything yet.
    bool empty() const { return kept_.empty() && count_ == 0; }

private:
    using Point = std::pair<double, double>;
    // Moves the open column's points to the kept ones and closes it; a second call does nothing.
    void flush() {
        if (count_ == 0) return;
        const auto keep = [&](const Point& point) {
            // A column with one point has the same point in all four roles and is kept once.
            if (kept_.empty() || kept_.back() != point) kept_.push_back(point);
        };
        keep(first_);
        // The extremes go out in the order they came, so that the line does not run backwards.
        // Values of 5, 9, 2, 6 in one column have the high at index 1 and the low at 2, and are
        // kept as 5, 9, 2, 6.
        if (low_index_ <= high_index_) {
            keep(low_), keep(high_);
        } else {
            keep(high_), keep(low_);
        }
        keep(last_);
        count_ = 0;
    }
    std::vector<Point> kept_;
    double column_ = 0;
    Point first_, last_, low_, high_;
    // The count is of points in the open column, not in the whole line: it numbers them for the
    // two indexes, and zero means that no column is open.
    std::size_t low_index_ = 0, high_index_ = 0, count_ = 0;
};

std::string speed_chart(const Phase& phase, const Frame& frame) {
    // The axes go first, so that the grid lies under the area and the line.
    std::string out = axes(frame, "speed", "Mbps");
    bool any = false;
    for (std::size_t i = 0; i < phase.speeds.size(); ++i) {
        const SpeedSeries& series = phase.speeds[i];
        // A series without points is skipped, which also guards front() and back() below; its
        // colour stays reserved, as the index still advances.
        if (series.points.empty()) continue;
        any = true;
        const std::string colour{speed_inks[i % speed_inks.size()]};
        ThinLine line;
        for (const shape::SpeedPoint& point : series.points) line.add(frame.x(point.t), frame.y(point.mbps));
        const std::string points = line.points();
        // A shaded area for one direction; two would tint each other.
        if (phase.speeds.size() == 1) {
            const std::string base = coordinate(frame.y(0));
            // The outline is closed along the zero line: from the foot under the first sample,
            // along the curve, to the foot under the last.
            out += "<polygon points=\"" + coordinate(frame.x(series.points.front().t)) + "," + base + " " + points + " " +
                   coordinate(frame.x(series.points.back().t)) + "," + base + "\" fill=\"" + colour +
                   "\" fill-opacity=\"0.10\" stroke=\"none\"/>\n";
        }
        out += "<polyline class=\"speed-line\" points=\"" + points + "\" fill=\"none\" stroke=\"" + colour +
               "\" stroke-width=\"2\" stroke-linejoin=\"round\" stroke-linecap=\"round\"/>\n";
    }
    if (!any) out += no_data(frame, "No speed samples");
    return out;
}

/// The UDP stream's jitter per direction as lines, and a tick along the chart's foot for
/// each datagram that got no answer (one where several would overlap).
std::string udp_marks(const Phase& phase, const Frame& frame) {
    std::string out;
    // Up is drawn solid and down dashed in one colour; the legend shows them the same way.
    for (const auto& [points, dashes] : {std::pair{&phase.jitter_up, ""}, std::pair{&phase.jitter_down, "4 3"}}) {
        if (points->empty()) continue;
        ThinLine line;
        for (const auto& [t, ms] : *points) line.add(frame.x(t), frame.y(ms));
        out += "<polyline class=\"jitter\" points=\"" + line.points() + "\" fill=\"none\" stroke=\"" + std::string(jitter_ink) +
               "\" stroke-width=\"1.2\"" + (*dashes ? std::string(" stroke-dasharray=\"") + dashes + "\"" : "") + "/>\n";
    }
    // Far left of any chart, so that the first lost datagram gets its tick.
    double last = -1e9;
    const double bottom = frame.top + frame.height;
    for (const double t : phase.udp_lost_t) {
        const double x = frame.x(t);
        // Measured from the last tick drawn, not the last datagram: with losses at 100, 102 and
        // 104, the second is dropped and the third, 4 units on, is drawn. This needs the times in
        // ascending order.
        if (x - last < 3) continue;
        last = x;
        out += "<line class=\"udp-loss\" x1=\"" + coordinate(x) + "\" y1=\"" + coordinate(bottom - 10) + "\" x2=\"" +
               coordinate(x) + "\" y2=\"" + coordinate(bottom) + "\" stroke=\"" + std::string(udp_loss_ink) +
               "\" stroke-width=\"2\"/>\n";
    }
    return out;
}

std::string latency_chart(const Phase& phase, const Frame& frame, std::optional<double> idle_ms) {
    std::string out = axes(frame, "latency", "ms");
    const bool udp = !phase.jitter_up.empty() || !phase.udp_lost_t.empty();
    // UDP marks alone are enough to draw the chart; the notice appears when there are neither
    // probes nor such marks.
    if (phase.probes.empty() && !udp) return out + no_data(frame, "Latency under load not measured");
    out += udp_marks(phase, frame);
    if (idle_ms) {
        const std::string y = coordinate(frame.y(*idle_ms));
        out += "<line class=\"idle\" x1=\"" + coordinate(left) + "\" y1=\"" + y + "\" x2=\"" + coordinate(left + plot_width) +
               "\" y2=\"" + y + "\" stroke=\"" + std::string(muted) + "\" stroke-width=\"1\" stroke-dasharray=\"4 3\"/>\n";
    }
    // Each probe is a dot while they stand apart; a timed-out probe breaks the line and is
    // marked along the top of the chart, one cross where several would overlap.
    const auto answered = std::count_if(phase.probes.begin(), phase.probes.end(), [](const auto& p) { return p.ms.has_value(); });
    // At most one dot for every four units of width: 782 / 4 = 195.5, so 195 answered probes are
    // dotted and 196 are drawn as a line alone.
    const bool dotted = static_cast<double>(answered) <= plot_width / 4;
    std::string dots, marks;
    ThinLine line;
    // Writes out the stretch of answered probes so far and starts an empty one. It does nothing on
    // an empty line, so time-outs in a row add no empty polylines.
    const auto end_line = [&] {
        if (line.empty()) return;
        out += "<polyline points=\"" + line.points() + "\" fill=\"none\" stroke=\"" + std::string(round_trip_ink) +
               "\" stroke-width=\"1.5\" stroke-linejoin=\"round\"/>\n";
        line = ThinLine{};
    };
    double last_mark = -1e9;
    for (const shape::ProbePoint& probe : phase.probes) {
        const double x = frame.x(probe.t);
        if (!probe.ms) {
            // Comes before the spacing test, because a time-out must break the line even when its
            // own cross is left out.
            end_line();
            if (x - last_mark < 6) continue;
            last_mark = x;
            const double y = frame.top + 4;
            marks += "<path class=\"timeout\" d=\"M" + coordinate(x - 4) + " " + coordinate(y - 4) + "l8 8m0 -8l-8 8\" stroke=\"" +
                     std::string(timeout_ink) + "\" stroke-width=\"2\" stroke-linecap=\"round\"/>\n";
            continue;
        }
        const double y = frame.y(*probe.ms);
        line.add(x, y);
        if (dotted) {
            dots += "<circle class=\"probe\" cx=\"" + coordinate(x) + "\" cy=\"" + coordinate(y) + "\" r=\"2.5\" fill=\"" +
                    std::string(round_trip_ink) + "\"/>\n";
        }
    }
    // The last stretch has no time-out after it to end it.
    end_line();
    // Dots and crosses were gathered apart so that they paint over the lines.
    return out + dots + marks;
}

/// The swatches and names of what a phase's charts show.
std::string legend(const Phase& phase, double y, bool timeouts, std::optional<double> idle_ms) {
    std::string out;
    double x = left;
    enum class Mark { swatch, cross, dashes, tick };
    // Draws one mark with its text and moves x on, so the order of the calls below is the order
    // from left to right, all in one row.
    const auto entry = [&](std::string_view colour, const std::string& text, Mark mark) {
        if (mark == Mark::tick) {
            out += "<line x1=\"" + coordinate(x + 6) + "\" y1=\"" + coordinate(y - 10) + "\" x2=\"" + coordinate(x + 6) +
                   "\" y2=\"" + coordinate(y) + "\" stroke=\"" + std::string(colour) + "\" stroke-width=\"2\"/>\n";
        } else if (mark == Mark::dashes) {
            out += "<line x1=\"" + coordinate(x) + "\" y1=\"" + coordinate(y - 4) + "\" x2=\"" + coordinate(x + 12) + "\" y2=\"" +
                   coordinate(y - 4) + "\" stroke=\"" + std::string(colour) + "\" stroke-dasharray=\"4 3\"/>\n";
        } else if (mark == Mark::cross) {
            out += "<path d=\"M" + coordinate(x + 2) + " " + coordinate(y - 8) + "l8 8m0 -8l-8 8\" stroke=\"" + std::string(colour) +
                   "\" stroke-width=\"2\" stroke-linecap=\"round\"/>\n";
        } else {
            out += "<rect x=\"" + coordinate(x) + "\" y=\"" + coordinate(y - 9) + "\" width=\"12\" height=\"10\" rx=\"2\" fill=\"" +
                   std::string(colour) + "\"/>\n";
        }
        out += text_element(x + 18, y, text, "fill=\"" + std::string(ink) + "\"");
        // Wide enough for the figures at this size; the texts are short.
        x += 30 + 7.2 * static_cast<double>(text.size());
    };
    for (std::size_t i = 0; i < phase.speeds.size(); ++i) {
        const SpeedSeries& series = phase.speeds[i];
        std::string text = series.label;
        if (series.mbps) text += ' ' + mbps_text(*series.mbps);
        entry(speed_inks[i % speed_inks.size()], text, Mark::swatch);
    }
    if (!phase.probes.empty()) {
        entry(round_trip_ink, "Round trips under load", Mark::swatch);
        if (idle_ms) entry(muted, "Idle ping " + ms_text(*idle_ms), Mark::dashes);
    }
    if (timeouts) entry(timeout_ink, "Timed out", Mark::cross);
    if (!phase.jitter_up.empty()) {
        entry(jitter_ink, "Jitter up", Mark::swatch);
        entry(jitter_ink, "down", Mark::dashes);
    }
    if (!phase.udp_lost_t.empty()) entry(udp_loss_ink, "UDP lost", Mark::tick);
    return out;
}

// Lays out one phase from its top edge: title and figures, the grade's explanation, the legend,
// then the two charts. Absent figures are left out, and the rows below keep their places.
std::string phase_block(const Phase& phase, double top, std::optional<double> ping_ms) {
    std::string out = "<g class=\"phase\">\n";
    std::vector<std::string> figures;
    if (phase.loaded_median_ms) {
        figures.push_back("loaded median " + ms_text(*phase.loaded_median_ms) +
                          (phase.loaded_p90_ms ? ", p90 " + ms_text(*phase.loaded_p90_ms) : ""));
    }
    if (phase.responsiveness_rpm) figures.push_back(fixed_ties_up(*phase.responsiveness_rpm, 0) + " RPM");
    if (phase.grade) figures.push_back("grade " + std::string(shape::grade_name(*phase.grade)));
    // Written by hand rather than with text_element, which would escape the tspans; each text
    // inside is therefore escaped on its own.
    out += "<text x=\"" + coordinate(left) + "\" y=\"" + coordinate(top + 20) + "\" class=\"phase-title\" fill=\"" +
           std::string(ink) + "\"><tspan font-weight=\"600\" font-size=\"16\">" + escape(phase.name) + "</tspan>";
    if (!figures.empty()) out += "<tspan dx=\"12\" fill=\"" + std::string(muted) + "\">" + escape(joined(figures)) + "</tspan>";
    out += "</text>\n";
    const bool timeouts = std::any_of(phase.probes.begin(), phase.probes.end(), [](const auto& p) { return !p.ms; });
    const bool answered = std::any_of(phase.probes.begin(), phase.probes.end(), [](const auto& p) { return p.ms.has_value(); });
    // The explanation needs the increase, or a phase whose every probe timed out.
    if (phase.grade && ((phase.loaded_median_ms && ping_ms) || (!answered && !phase.probes.empty()))) {
        // Stays empty without both a loaded median and an idle ping, as when every probe timed
        // out; the grade is then explained without a figure.
        std::optional<double> increase;
        // Rounded as the grade was, so that the figure and the band agree.
        if (phase.loaded_median_ms && ping_ms) increase = rounded(*phase.loaded_median_ms - *ping_ms, 4);
        out += text_element(left, top + 40, shape::grade_explanation({*phase.grade, increase}),
                            "class=\"explanation\" fill=\"" + std::string(muted) + "\"");
    }
    out += legend(phase, top + 62, timeouts, ping_ms);

    // The latency scale starts from the idle ping, so that its dashed line fits the chart even
    // when every loaded round trip is lower.
    double max_t = 0, max_mbps = 0, max_ms = ping_ms.value_or(0);
    for (const SpeedSeries& series : phase.speeds) {
        for (const shape::SpeedPoint& point : series.points) {
            max_t = std::max(max_t, point.t);
            max_mbps = std::max(max_mbps, point.mbps);
        }
    }
    for (const shape::ProbePoint& probe : phase.probes) {
        max_t = std::max(max_t, probe.t);
        if (probe.ms) max_ms = std::max(max_ms, *probe.ms);
    }
    for (const auto* points : {&phase.jitter_up, &phase.jitter_down}) {
        for (const auto& [t, ms] : *points) max_ms = std::max(max_ms, ms);
    }
    // Only the step is taken from value_axis; the top stays the exact last time, so the curve
    // reaches the right edge. For 12.3 s and at most 8 steps, a step of 1 would need 13 and a step
    // of 2 needs 7, so 2 is taken. Without samples the axis runs to 10, never to zero.
    const Axis time{max_t > 0 ? max_t : 10, value_axis(max_t, 10, 8).step};
    const Frame speed{top + heading_height + 14, speed_height, time, value_axis(max_mbps, 10)};
    // Shares the time axis with the speed chart, so that a rise in latency stands right below the
    // speed that caused it or coincided with it.
    const Frame latency{speed.top + speed_height + between_charts, latency_height, time, value_axis(max_ms, 10)};
    out += speed_chart(phase, speed);
    out += latency_chart(phase, latency, ping_ms);
    return out + "</g>\n";
}

}  // namespace

// Finds a round scale that covers the maximum in at most max_steps steps of 1, 2 or 5 times a
// power of ten. The smallest step that fits wins, as the factors are tried in ascending order;
// max_steps must be positive.
Axis value_axis(double max_value, double fallback_top, int max_steps) {
    // Written as a negation so that NaN, too, takes the fallback, along with zero and negative
    // values. The fallback keeps the top above zero for Frame's divisions.
    if (!(max_value > 0) || !std::isfinite(max_value)) return {fallback_top, fallback_top / max_steps};
    const double magnitude = std::pow(10, std::floor(std::log10(max_value / max_steps)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        const double step = factor * magnitude;
        // For a maximum of 93 in at most 5 steps the magnitude is 10: a step of 10 needs 10 steps,
        // a step of 20 reaches 100 in 5 and is taken. The 1e-9 stops a quotient a hair above a
        // whole number from adding an empty step.
        const double top = std::ceil(max_value / step - 1e-9) * step;
        if (top / step <= max_steps + 1e-9) return {top, step};
    }
    // Ten times the magnitude always fits: the magnitude is above a tenth of a step's need.
    const double step = 10 * magnitude;
    return {std::ceil(max_value / step - 1e-9) * step, step};
}

std::string plot_svg(const Plot& plot) {
    const double header = header_height + (plot.grade_sentence.empty() ? 0 : grade_line_height);
    // Without phases the height of one block is still reserved, for the notice below. Two phases
    // and a grade line give 78 + 18 + 2 * 438 = 972.
    const double height = header + phase_height * static_cast<double>(std::max<std::size_t>(plot.phases.size(), 1));
    const std::string title = joined({"Tachline speed test", plot.server, plot.time});
    std::vector<std::string> summary;
    if (plot.ping_ms) summary.push_back("ping " + ms_text(*plot.ping_ms));
    if (plot.jitter_ms) summary.push_back("jitter " + ms_text(*plot.jitter_ms));
    // The figures of the one-direction phases; a phase of both at once has its own heading.
    for (const Phase& phase : plot.phases) {
        // Exactly one series is required, so speeds[0] is only read when it exists.
        if (phase.speeds.size() != 1 || !phase.speeds[0].mbps) continue;
        std::string name = phase.speeds[0].label;
        // The label goes on inside a line, hence the small first letter. The cast to unsigned char
        // is needed because tolower is undefined for negative values, which bytes beyond ASCII can
        // be.
        if (!name.empty()) name.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(name.front())));
        summary.push_back(name + " " + mbps_text(*phase.speeds[0].mbps));
    }
    if (plot.grade) {
        std::string label = plot.grade_label;
        if (!label.empty()) label.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(label.front())));
        summary.push_back(label + " " + std::string(shape::grade_name(*plot.grade)));
    }

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + coordinate(width) + "\" height=\"" + coordinate(height) +
           "\" viewBox=\"0 0 " + coordinate(width) + " " + coordinate(height) + "\" role=\"img\" aria-labelledby=\"title desc\"" +
           " font-family=\"system-ui, -apple-system, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif\" font-size=\"13\">\n";
    out += "<title id=\"title\">" + escape(title) + "</title>\n";
    out += "<desc id=\"desc\">" + escape(joined(summary)) + "</desc>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out += text_element(left, 32, title, "class=\"title\" font-size=\"19\" font-weight=\"600\" fill=\"" + std::string(ink) + "\"");
    out += text_element(left, 56, joined(summary), "class=\"summary\" fill=\"" + std::string(muted) + "\"");
    if (!plot.grade_sentence.empty()) {
        const std::string line = plot.grade_label + " " + plot.grade_sentence;
        std::string attributes = "class=\"grade\" fill=\"" + std::string(ink) + "\"";
        const std::string text = utf8::decode_lossy(line);
        // Counts characters, not bytes, by leaving out UTF-8 continuation bytes (10xxxxxx). 118
        // characters come to 778.8 units and stay as they are; 119 come to 785.4, more than 782,
        // and are squeezed.
        const auto characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
        if (static_cast<double>(characters) * char_width > plot_width) {
            attributes += " textLength=\"" + coordinate(plot_width) + "\" lengthAdjust=\"spacingAndGlyphs\"";
        }
        out += text_element(left, 56 + grade_line_height + 2, line, attributes);
    }
    if (plot.phases.empty()) {
        out += text_element(width / 2, header + phase_height / 2, "No transfer phase ran",
                            "class=\"empty\" text-anchor=\"middle\" fill=\"" + std::string(muted) + "\"");
    }
    for (std::size_t i = 0; i < plot.phases.size(); ++i) {
        out += phase_block(plot.phases[i], header + phase_height * static_cast<double>(i), plot.ping_ms);
    }
    return out + "</svg>\n";
}

}  // namespace tachline::client::plot
