#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "harness/harness.hpp"

namespace tachline::testing {

/// One server for all tests of a suite, started in this process's private namespace.
class ServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<ServerProcess>();
        server_->wait_until_ready();
    }
    static void TearDownTestSuite() { server_.reset(); }

    void TearDown() override {
        // Every test leaves the server running.
        const std::optional<int> status = server_->wait_exit(0ms);
        ASSERT_FALSE(status.has_value()) << "server ended with " << *status << "; standard error:\n" << server_->err();
    }

    /// The running server.
    static inline std::unique_ptr<ServerProcess> server_;
};

}  // namespace tachline::testing
