#include "server/webrtc/dcep.hpp"

#include <gtest/gtest.h>

namespace {
using namespace tachline::webrtc;
TEST(Dcep, OpenReadsBackAsWritten) {
    const dcep::Open open{.channel_type = dcep::ChannelType::partial_rexmit_unordered, .label = "idle"};
    const auto bytes = dcep::write_open(open);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(dcep::parse_open(*bytes), open);
}
}  // namespace
