// The client and the server's range of ports: a server that took 3001 because 3000 was taken
// when it started is found when the address names no port, and only then.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>

#include "harness/client_process.hpp"
#include "harness/harness.hpp"
#include "protocol/protocol.hpp"

namespace tachline::testing {
namespace {

using json = nlohmann::json;

/// How the system words a refused connection: TACHLINE_REFUSED_TEXT, else the Linux text.
std::string refused_text() {
    const char* text = std::getenv("TACHLINE_REFUSED_TEXT");
    return text && *text ? text : "Connection refused (os error 111)";
}

/// A real server on the range's second port, the first one refusing: it was held by
/// another program while the server started, and is free again.
class SecondPort : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto holder = std::make_unique<PortHolder>(AF_INET, protocol::port_first);
        server_ = std::make_unique<ServerProcess>();
        ASSERT_EQ(server_->wait_until_ready(), protocol::port_first + 1);
    }
    static void TearDownTestSuite() { server_.reset(); }

    /// Report boxes the server has printed so far.
    static std::size_t reports() {
        server_->drain_output(std::chrono::milliseconds(300));
        std::size_t count = 0;
        for (const std::string& line : lines_of(server_->out())) count += line.find("╚") != std::string::npos;
        return count;
    }

    static inline std::unique_ptr<ServerProcess> server_;
};

TEST_F(SecondPort, AnUnnamedPortMovesOnAndSaysWhichAnswered) {
    const std::string notice =
        "tachline-client: nothing listens on port 3000 of 127.0.0.1; the server answered on port 3001: "
        "http://127.0.0.1:3001/\n";
    const struct {
        std::vector<std::string> arguments;
        /// Standard error: the notice, except where the output is to be only the JSON or quiet.
        std::string err;
    } runs[] = {
        {{"127.0.0.1"}, notice},
        {{"http://127.0.0.1/"}, notice},
        {{"--quiet", "127.0.0.1"}, ""},
        {{"--json", "127.0.0.1"}, ""},
    };
    for (const auto& r : runs) {
        std::vector<std::string> arguments{"--test", "ping"};
        arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
        const std::size_t before = reports();
        const auto run = run_client(arguments);
        ASSERT_EQ(run.status, 0) << r.arguments.back() << ": " << run.err;
        EXPECT_EQ(run.err, r.err) << r.arguments.front();
        if (r.arguments.front() == "--json") {
            EXPECT_EQ(json::parse(run.out)["server"], "http://127.0.0.1:3001/") << run.out;
            EXPECT_EQ(json::parse(run.out)["report_sent"], true) << run.out;
        } else {
            EXPECT_EQ(run.out.rfind("Server    http://127.0.0.1:3001/\n", 0), 0u) << run.out;
        }
        // The report went where the probes were answered.
        EXPECT_EQ(reports(), before + 1) << r.arguments.front();
    }
}

TEST_F(SecondPort, ANamedPortIsNeverChanged) {
    for (const char* address : {"127.0.0.1:3000", "http://127.0.0.1:3000/"}) {
        const auto run = run_client({"--test", "ping", address});
        EXPECT_EQ(run.status, 1) << address;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "tachline-client: http://127.0.0.1:3000/: " + refused_text() + "\n") << address;
    }
}

TEST(NoServer, EveryPortOfTheRangeRefusing) {
    const auto run = run_client({"--test", "ping", "127.0.0.1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tachline-client: http://127.0.0.1:3000/: nothing listens on ports 3000-3009 of 127.0.0.1 (" +
                           refused_text() + ")\n");
}

TEST(NoServer, AnUnreachableNetworkDoesNotMoveOn) {
    // The namespace has no route but loopback's: the connection fails at once, not refused.
    const auto run = run_client({"--test", "ping", "10.99.0.1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("tachline-client: http://10.99.0.1:3000/: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("nothing listens"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tachline::testing
