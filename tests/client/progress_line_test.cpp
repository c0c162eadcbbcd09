#include <gtest/gtest.h>

#include "client/progress_line.hpp"

namespace tachline::client {
namespace {

TEST(ProgressLine, PhaseBarLiveSpeedAndLoadedPing) {
    EXPECT_EQ(ProgressLine::text({Direction::download, 0.5, 941.234, 12.34}),
              "Download [############............] 941.23 Mbps  loaded ping 12.3 ms");
    EXPECT_EQ(ProgressLine::text({Direction::upload, 1.0, 0, std::nullopt}), "Upload   [########################] 0.00 Mbps");
}

TEST(ProgressLine, ANarrowTerminalLosesThePingFirstThenBarColumns) {
    const PhaseProgress progress{Direction::download, 0.5, 941.234, 12.34};
    const struct {
        std::size_t columns;
        const char* text;
    } cases[] = {
        {79, "Download [############............] 941.23 Mbps  loaded ping 12.3 ms"},
        {68, "Download [############............] 941.23 Mbps  loaded ping 12.3 ms"},
        {67, "Download [############............] 941.23 Mbps"},
        {47, "Download [############............] 941.23 Mbps"},
        {46, "Download [############...........] 941.23 Mbps"},
        {27, "Download [##..] 941.23 Mbps"},
        {26, "Download 941.23 Mbps"},
        {12, "Download 941"},
    };
    for (const auto& c : cases) {
        const std::string line = ProgressLine::text(progress, c.columns);
        EXPECT_EQ(line, c.text) << c.columns;
        EXPECT_LE(line.size(), c.columns);
    }
}

TEST(ProgressLine, DisabledDrawsNothing) {
    ProgressLine line(false);
    EXPECT_FALSE(line.callback());
}

}  // namespace
}  // namespace tachline::client
