/*
 * Checks that an exception in a request handler closes the connection it happened on and is
 * logged, while connections opened earlier, new ones and the process itself carry on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "harness/harness.hpp"
#include "harness/test_build_fixture.hpp"
#include "protocol/protocol.hpp"

namespace {

using namespace tachline::testing;

class Failure : public TestBuildSuite {};

TEST_F(Failure, AHandlerThatThrowsEndsItsOwnConnectionOnly) {
    // Open on every worker before the failure, and used again after it.
    std::vector<std::unique_ptr<RawClient>> others;
    for (int i = 0; i < 16; ++i) {
        others.push_back(std::make_unique<RawClient>());
        others.back()->send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_EQ(others.back()->read_response().status, 200);
    }
    for (int i = 0; i < 3; ++i) {
        RawClient failing;
        failing.send("GET /fault HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(failing.closed_without_data(3s));
    }
    // The same sockets are used again, so a failure that took down other connections would show
    // here, where a fresh connection might hide it.
    for (const auto& other : others) {
        other->send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(other->read_response().status, 200);
    }
    EXPECT_EQ(fetch("GET /downloading HTTP/1.1\r\nHost: x\r\n\r\n").body.size(), tachline::protocol::download_body_bytes);
    server_->drain_output(200ms);
    EXPECT_FALSE(server_->wait_exit(0ms).has_value());
    std::size_t lines = 0;
    // Searching on from at + 1 counts each occurrence once; three failing requests must leave
    // exactly three.
    for (std::size_t at = server_->err().find("fault route"); at != std::string::npos;
         at = server_->err().find("fault route", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u) << server_->err();
    EXPECT_NE(server_->err().find("connection closed after an error: fault route\n"), std::string::npos);
}

}  // namespace
