#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "harness/harness.hpp"

namespace tachline::testing {

/// One server for all tests of a suite, from the test build: every deadline cut twentyfold
/// (3 s for the first byte, a head, a stalled body or download; 3.75 s for an idle
/// keep-alive connection) and a route, /fault, whose handler throws.
class TestBuildSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A server started by another command (another system's build) has a test build
        // only when the run names its command too.
        const char* other = std::getenv("TACHLINE_SERVER_COMMAND");
        const std::string server = other != nullptr ? other : "";
        const char* test_build =
            server.empty() ? TACHLINE_TEST_BUILD_BINARY : std::getenv("TACHLINE_TEST_BUILD_COMMAND");
        if (test_build == nullptr || *test_build == '\0') return;
        ::setenv("TACHLINE_SERVER_COMMAND", test_build, 1);
        server_ = std::make_unique<ServerProcess>();
        server_->wait_until_ready();
        if (server.empty()) {
            ::unsetenv("TACHLINE_SERVER_COMMAND");
        } else {
            ::setenv("TACHLINE_SERVER_COMMAND", server.c_str(), 1);
        }
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "no test build of this server";
    }

    /// The running server.
    static inline std::unique_ptr<ServerProcess> server_;
};

}  // namespace tachline::testing
