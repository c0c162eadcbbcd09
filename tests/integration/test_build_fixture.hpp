#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "harness.hpp"

namespace tachline::testing {

/// One server for all tests of a suite, from the test build: every deadline cut twentyfold
/// (3 s for the first byte, a head, a stalled body or download; 3.75 s for an idle
/// keep-alive connection) and a route, /fault, whose handler throws.
class TestBuildSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A server started by another command (another system's build) has no test build.
        const char* command = std::getenv("TACHLINE_SERVER_COMMAND");
        if (command != nullptr && *command != '\0') return;
        ::setenv("TACHLINE_SERVER_COMMAND", TACHLINE_TEST_BUILD_BINARY, 1);
        server_ = std::make_unique<ServerProcess>();
        server_->wait_until_ready();
        ::unsetenv("TACHLINE_SERVER_COMMAND");
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "no test build of this server";
    }

    /// The running server.
    static inline std::unique_ptr<ServerProcess> server_;
};

}  // namespace tachline::testing
