/*
 * Checks the SVG text that plot_svg produces from a Plot, plus the axis rounding of value_axis.
 * Tests mostly start from sample(), change the fields they care about, render, and then read the
 * result as a string: xml_fault judges the markup, while all() and speed_lines() pull out labels,
 * coordinates and polyline points. Expected coordinates are exact to one decimal, so a change of
 * layout, attribute order or number format shows up here. The last test turns on xml_fault itself,
 * because the others rely on its empty result meaning well-formed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "client/output/plot_svg.hpp"
#include "common/utf8.hpp"
#include "harness/xml_fault.hpp"

namespace tachline::client::plot {
namespace {

using shape::Grade;
using tachline::testing::xml_fault;
using shape::ProbePoint;
using shape::SpeedPoint;

// Returns what the first capture group matched, once per match and in document order. A pattern
// without a group would yield empty strings, which is why tests that only count elements still
// write "(probe)" or "(timeout)".
std::vector<std::string> all(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    // Named because the iterator keeps a pointer to the regex, which has to outlive the loop.
    const std::regex re{pattern};
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1].str());
    }
    return found;
}

/// The points of every speed line (a pattern would recurse once per character of them).
std::vector<std::string> speed_lines(const std::string& svg) {
    static const std::string start = "class=\"speed-line\" points=\"";
    std::vector<std::string> found;
    for (std::size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1)) {
        const std::size_t from = at + start.size();
        // The points end at the next double quote. Were there none, the count would be huge and
        // substr would stop at the end of the text.
        found.push_back(svg.substr(from, svg.find('"', from) - from));
    }
    return found;
}

// A 12 s download whose speed climbs towards 47.3 * scale. Only the speeds are scaled, so plots
// made with different scales share the same latency data.
Phase download_phase(double scale) {
    Phase phase{.name = "Download", .speeds = {{"Download", 47.3 * scale, {}}}};
    // Runs to 120 inclusive so that the last point falls at 12.0 s, which the time ticks and the
    // line's right end depend on.
    for (int i = 0; i <= 120; ++i) {
        phase.speeds[0].points.push_back({i * 0.1, scale * 47.3 * (1 - std::exp(-i / 8.0))});
    }
    for (int i = 0; i < 40; ++i) {
        // Round trips run from 20 to 59 ms and number 17 goes unanswered: 39 dots and one cross.
        // The explicit optional is needed because nullopt and a plain double have no common type.
        phase.probes.push_back({0.3 * i, i == 17 ? std::nullopt : std::optional(20.0 + i)});
    }
    phase.loaded_median_ms = 40;
    phase.responsiveness_rpm = 1500;
    phase.grade = Grade::b;
    return phase;
}

Plot sample(double scale = 1) {
    return {.server = "http://192.168.1.20:3000/", .time = "2026-12-24 17:30 UTC", .ping_ms = 2.4, .jitter_ms = 0.3,
            .grade = Grade::b, .phases = {download_phase(scale)}};
}

TEST(PlotSvg, WellFormedSelfContainedAndTitled) {
    const std::string svg = plot_svg(sample());
    EXPECT_EQ(xml_fault(svg), "");
    for (const char* outside : {"<script", "href", "src=", "url(", "@import", "<image", "<foreignObject", "<style"}) {
        EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
    }
    EXPECT_FALSE(std::regex_search(svg, std::regex{R"(\son[a-z]+=)"})) << "no event handler attributes";
    // at(0) throws when there is no title, so the test fails instead of reading past an empty
    // vector.
    const std::string title = all(svg, "<title[^>]*>([^<]*)</title>").at(0);
    EXPECT_EQ(title, "Tachline speed test \u00b7 http://192.168.1.20:3000/ \u00b7 2026-12-24 17:30 UTC");
    // The same unit is written with different precision: 2.4 keeps one decimal, while 0.3, being
    // below 1, gets two.
    EXPECT_NE(svg.find("ping 2.4 ms \u00b7 jitter 0.30 ms \u00b7 download 47.3 Mbps \u00b7 grade B"), std::string::npos);
    // A loopback ping keeps its hundredths, as every surface writes it.
    Plot loopback = sample();
    loopback.ping_ms = 0.02;
    EXPECT_NE(plot_svg(loopback).find("ping 0.02 ms \u00b7 jitter 0.30 ms"), std::string::npos);
    EXPECT_NE(svg.find("loaded median 40.0 ms \u00b7 1500 RPM \u00b7 grade B"), std::string::npos);
    EXPECT_NE(svg.find("B: latency rose by 37 ms under load"), std::string::npos);
}

TEST(PlotSvg, TheHeaderSaysWhatTheGradeMeansAndWhatItCovers) {
    Plot plot = sample();
    plot.grade_label = "Grade (download only)";
    plot.grade_sentence = "B: latency rose by 37 ms during download; calls and games mostly stay smooth";
    const std::string svg = plot_svg(plot);
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_EQ(all(svg, R"(class="grade"[^>]*>([^<]*)<)"),
              std::vector<std::string>{"Grade (download only) B: latency rose by 37 ms during download; calls and games mostly "
                                       "stay smooth"});
    // In the summary the label follows other items, so its first letter is expected in lower case.
    EXPECT_NE(svg.find("jitter 0.30 ms \u00b7 download 47.3 Mbps \u00b7 grade (download only) B"), std::string::npos);
    // The line pushes the phases down by its height, and the picture grows by as much.
    EXPECT_EQ(all(svg, R"re(<text x="70.0" y="([0-9.]+)" class="phase-title")re"), std::vector<std::string>{"116.0"});
    // Without a grade sentence the title sits at 98, with it at 116, so the extra line is 18 high.
    EXPECT_EQ(all(plot_svg(sample()), R"re(<text x="70.0" y="([0-9.]+)" class="phase-title")re"), std::vector<std::string>{"98.0"});
    EXPECT_EQ(all(svg, R"re(<svg[^>]* height="([0-9.]+)")re"), std::vector<std::string>{"534.0"});
    EXPECT_EQ(svg.find("textLength"), std::string::npos) << "it fits";
    // A line longer than the picture is wide is squeezed into it.
    plot.grade_label = "Grade (download and upload only)";
    plot.grade_sentence = "F: no probe was answered during download and upload at once; calls and games fail while the link is busy";
    // 782 is the width between the chart edges, 852 - 70. The pattern spans adjacent attributes,
    // so their order matters too.
    EXPECT_NE(plot_svg(plot).find(R"re(class="grade" fill="#162033" textLength="782.0" lengthAdjust="spacingAndGlyphs")re"),
              std::string::npos);
}

TEST(PlotSvg, TextIsEscaped) {
    Plot plot = sample();
    plot.server = "http://a<b>&\"c'/";
    plot.phases[0].name = "</text><script>alert(1)</script>";
    // The escape ends at the "l", which is no hex digit. XML 1.0 forbids this control character
    // even as a reference, so a space has to stand in for it.
    plot.phases[0].speeds[0].label = "Down\x01load & more";
    const std::string svg = plot_svg(plot);
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_NE(svg.find("http://a&lt;b&gt;&amp;&quot;c&apos;/"), std::string::npos);
    EXPECT_NE(svg.find("Down load &amp; more"), std::string::npos);
}

TEST(PlotSvg, BytesThatAreNotUtf8AreReplaced) {
    Plot plot = sample();
    // Neither byte is valid here: 0xff never occurs in UTF-8, and 0xc3 needs a continuation byte
    // but meets a slash. Each becomes its own U+FFFD.
    plot.server = "http://h\xff\xc3/";
    const std::string svg = plot_svg(plot);
    EXPECT_TRUE(utf8::is_valid(svg));
    EXPECT_NE(svg.find("http://h\xef\xbf\xbd\xef\xbf\xbd/"), std::string::npos);
}

TEST(PlotSvg, AnHourLongPhaseDrawsItsEnvelopeInASmallFile) {
    Phase phase{.name = "Download", .speeds = {{"Download", 100, {}}}};
    for (int i = 0; i < 36000; ++i) {
        // One spike and one drop that thinning must keep: the axis and the line reach both.
        phase.speeds[0].points.push_back({i * 0.1, i == 20017 ? 900.0 : i == 30011 ? 0.0 : 95.0 + (i % 7)});
    }
    // Every 50th probe is lost, making 240 timeouts 15 s apart. Over 3600 s on 782 units that is
    // about 3.3 units between neighbours, close enough to overlap.
    for (int i = 0; i < 12000; ++i) {
        phase.probes.push_back({0.3 * i, i % 50 == 0 ? std::nullopt : std::optional(40.0 + i % 11)});
    }
    const std::string svg =
        plot_svg({.server = "http://h:3000/", .time = "now", .ping_ms = 1, .phases = {std::move(phase)}});
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_LT(svg.size(), 300'000u);
    EXPECT_EQ(all(svg, R"(class="tick speed"[^>]*>([^<]*)<)").back(), "1000");
    // The speed chart spans y 162 to 332: 900 of 1000 Mbps is at 179, 0 at 332.
    const std::string line = speed_lines(svg).at(0);
    // The leading comma ties the number to the y half of an "x,y" pair. 332 - 170 * 0.9 gives 179.
    EXPECT_NE(line.find(",179.0"), std::string::npos);
    EXPECT_NE(line.find(",332.0"), std::string::npos);
    EXPECT_EQ(all(svg, "class=\"(probe)\"").size(), 0u) << "too many probes for dots";
    const std::size_t crosses = all(svg, "class=\"(timeout)\"").size();
    EXPECT_GT(crosses, 20u);
    // Allows one cross per 6 units of width: 782 / 6 is 130 in integers, plus one makes 131.
    EXPECT_LE(crosses, 782u / 6 + 1) << "one cross where several would overlap";
}

TEST(PlotSvg, AxesScaleWithTheData) {
    const std::string small = plot_svg(sample(1)), large = plot_svg(sample(20));
    // 47.3 Mbps: steps of 10 up to 50; 946 Mbps: steps of 200 up to 1000.
    EXPECT_EQ(all(small, R"(class="tick speed"[^>]*>([^<]*)<)"), (std::vector<std::string>{"0", "10", "20", "30", "40", "50"}));
    EXPECT_EQ(all(large, R"(class="tick speed"[^>]*>([^<]*)<)"),
              (std::vector<std::string>{"0", "200", "400", "600", "800", "1000"}));
    // Twenty times the speed on a twenty times taller axis: the line lies where it lay.
    EXPECT_EQ(speed_lines(small), speed_lines(large));
    // Round trips up to 59 ms: steps of 20 up to 60; time up to the phase's 12 s in steps of 2,
    // under each of the two charts.
    EXPECT_EQ(all(small, R"(class="tick latency"[^>]*>([^<]*)<)"), (std::vector<std::string>{"0", "20", "40", "60"}));
    const std::vector<std::string> seconds{"0", "2", "4", "6", "8", "10", "12 s"};
    std::vector<std::string> both = seconds;
    both.insert(both.end(), seconds.begin(), seconds.end());
    EXPECT_EQ(all(small, R"(class="tick time"[^>]*>([^<]*)<)"), both);
    // The line ends at the right edge of the chart.
    EXPECT_NE(speed_lines(small).at(0).find("852.0,"), std::string::npos);
    EXPECT_EQ(all(small, "class=\"(probe)\"").size(), 39u);
    EXPECT_EQ(all(small, "class=\"(timeout)\"").size(), 1u);
}

TEST(PlotSvg, ValueAxisSteps) {
    const struct {
        // The top is a multiple of the step that is not below the maximum, with at most five steps
        // in these cases. So 50 stays at 50, but 50.01 would need six steps of 10 and moves to
        // steps of 20 and a top of 60. With a maximum of zero or less the top is 10, equal to the
        // second argument.
        double max, top, step;
    } cases[] = {{47.3, 50, 10}, {50, 50, 10}, {50.01, 60, 20}, {946, 1000, 200}, {0.8, 0.8, 0.2}, {0.81, 1, 0.2},
                 {7, 8, 2},      {12, 15, 5},  {1e-3, 1e-3, 2e-4}, {0, 10, 2},     {-3, 10, 2}};
    for (const auto& c : cases) {
        const Axis axis = value_axis(c.max, 10);
        // The tolerance is relative to the expected value, so 2e-4 is checked as strictly as 1000.
        EXPECT_NEAR(axis.top, c.top, c.top * 1e-9) << c.max;
        EXPECT_NEAR(axis.step, c.step, c.step * 1e-9) << c.max;
    }
}

TEST(PlotSvg, EmptySeriesAndNoPhases) {
    Plot plot = sample();
    plot.phases[0].speeds[0].points.clear();
    plot.phases[0].probes.clear();
    plot.phases[0].loaded_median_ms.reset();
    plot.phases[0].grade.reset();
    plot.phases.push_back({.name = "Upload", .speeds = {{"Upload", std::nullopt, {}}}});
    // Probes that were all lost still count as a measurement: this phase draws two crosses and
    // gets no "not measured" text, unlike the first phase, whose probe list is empty.
    plot.phases[1].probes = {{0.5, std::nullopt}, {1.0, std::nullopt}};
    plot.phases[1].grade = Grade::f;
    for (const Plot& case_plot : {plot, Plot{.server = "http://h:3000/", .time = "now"}}) {
        const std::string svg = plot_svg(case_plot);
        EXPECT_EQ(xml_fault(svg), "");
        // A plain substring search over the whole picture, so sample texts used here must not
        // contain "nan" or "inf" themselves.
        EXPECT_EQ(svg.find("nan"), std::string::npos);
        EXPECT_EQ(svg.find("inf"), std::string::npos);
    }
    const std::string svg = plot_svg(plot);
    EXPECT_EQ(all(svg, R"(class="empty"[^>]*>([^<]*)<)"),
              (std::vector<std::string>{"No speed samples", "Latency under load not measured", "No speed samples"}));
    EXPECT_NE(svg.find("F: no probe was answered under load"), std::string::npos);
    EXPECT_EQ(all(svg, "class=\"(timeout)\"").size(), 2u);
    EXPECT_NE(plot_svg({.server = "http://h:3000/", .time = "now"}).find("No transfer phase ran"), std::string::npos);
}

// A checker that returned an empty string for everything would let the other tests pass unnoticed.
// Each bad input breaks one rule, such as an unclosed element, a bare ampersand, an unquoted value
// or attributes without a space between them; the good one guards against rejecting valid entities
// and self-closing tags.
TEST(PlotSvg, TheCheckerFindsFaults) {
    for (const char* bad : {"<svg><g></svg>", "<svg>a & b</svg>", "<svg a=1/>", "<svg><text>1 < 2</text></svg>", "<svg>",
                            "<svg a=\"x & y\"/>", "<svg a=\"<\"/>", "<svg a=\"1\"b=\"2\"/>"}) {
        EXPECT_NE(xml_fault(bad), "") << bad;
    }
    EXPECT_EQ(xml_fault("<svg a=\"1\"><g/><t>&amp;&#38;</t></svg>"), "");
}

}  // namespace
}  // namespace tachline::client::plot
