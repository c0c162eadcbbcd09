#include <gtest/gtest.h>

#include "client/progress_line.hpp"

namespace tachline::client {
namespace {

TEST(ProgressLine, PhaseBarLiveSpeedAndLoadedPing) {
    EXPECT_EQ(ProgressLine::text({Direction::download, 0.5, 941.234, 12.34}),
              "Download [############............] 941.23 Mbps  loaded ping 12.3 ms");
    EXPECT_EQ(ProgressLine::text({Direction::upload, 1.0, 0, std::nullopt}), "Upload   [########################] 0.00 Mbps");
}

TEST(ProgressLine, DisabledDrawsNothing) {
    ProgressLine line(false);
    EXPECT_FALSE(line.callback());
}

}  // namespace
}  // namespace tachline::client
