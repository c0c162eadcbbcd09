/*
 * Compares the client's progress line with exact strings, built from plain values without drawing
 * anything. Two tables pair a terminal width with the line expected there, and expect_lines runs
 * one update through each pair. Their widths sit on both sides of the points where the ping goes,
 * the bar starts to shrink and the bar goes, so a threshold that moves by one column fails.
 */
#include <gtest/gtest.h>

#include "client/progress_line.hpp"

namespace tachline::client {
namespace {

TEST(ProgressLine, PhaseBarLiveSpeedAndLoadedPing) {
    EXPECT_EQ(ProgressLine::text({Direction::download, 0.5, 941.234, 12.34}),
              "Download [############............] 941.23 Mbps  loaded ping 12.3 ms");
    // The label is padded to the length of "Download", so both bars start in the same column.
    EXPECT_EQ(ProgressLine::text({Direction::upload, 1.0, 0, std::nullopt}), "Upload   [########################] 0.00 Mbps");
}

/// The line of one update at each width, and never wider than it.
struct Fit {
    std::size_t columns;
    const char* text;
};

void expect_lines(const PhaseProgress& progress, std::initializer_list<Fit> cases) {
    for (const Fit& c : cases) {
        const std::string line = ProgressLine::text(progress, c.columns);
        EXPECT_EQ(line, c.text) << c.columns;
        EXPECT_LE(line.size(), c.columns);
    }
}

TEST(ProgressLine, ANarrowTerminalLosesThePingFirstThenBarColumns) {
    // The full line needs 68 columns: 9 for the label, 26 for the bar, 12 for the speed and 21 for
    // the ping. At 46 the bar has 23 cells, and half of them rounds up to 12. Four cells are the
    // shortest bar.
    expect_lines({Direction::download, 0.5, 941.234, 12.34},
                 {
                     {79, "Download [############............] 941.23 Mbps  loaded ping 12.3 ms"},
                     {68, "Download [############............] 941.23 Mbps  loaded ping 12.3 ms"},
                     {67, "Download [############............] 941.23 Mbps"},
                     {47, "Download [############............] 941.23 Mbps"},
                     {46, "Download [############...........] 941.23 Mbps"},
                     {27, "Download [##..] 941.23 Mbps"},
                     {26, "Download 941.23 Mbps"},
                     {12, "Download 941"},
                 });
}

TEST(ProgressLine, BothDirectionsShowBothSpeedsUnderTheSameRules) {
    // The fifth value is the second speed; its longer text moves the same steps to 82, 61 and 41
    // columns.
    expect_lines({Direction::download, 0.5, 941.234, 12.34, 87.049},
                 {
                     {82, "Both     [############............] down 941.23 up 87.05 Mbps  loaded ping 12.3 ms"},
                     {81, "Both     [############............] down 941.23 up 87.05 Mbps"},
                     {61, "Both     [############............] down 941.23 up 87.05 Mbps"},
                     {60, "Both     [############...........] down 941.23 up 87.05 Mbps"},
                     {41, "Both     [##..] down 941.23 up 87.05 Mbps"},
                     {40, "Both     down 941.23 up 87.05 Mbps"},
                     {20, "Both     down 941.23"},
                 });
}

TEST(ProgressLine, TheIdleUdpStreamsBarShrinksToFit) {
    EXPECT_EQ(ProgressLine::udp_text(0.5), "UDP idle [############............]");
    EXPECT_EQ(ProgressLine::udp_text(1.7), "UDP idle [########################]") << "never past full";
    // Label and brackets take 11 of the 19 columns, which leaves 8 cells.
    EXPECT_EQ(ProgressLine::udp_text(0.5, 19), "UDP idle [####....]");
    EXPECT_EQ(ProgressLine::udp_text(0, 7), "UDP idl");
}

TEST(ProgressLine, DisabledDrawsNothing) {
    ProgressLine line(false);
    // The callbacks themselves are empty, so a caller can test them.
    EXPECT_FALSE(line.callback());
    EXPECT_FALSE(line.udp_callback());
}

}  // namespace
}  // namespace tachline::client
