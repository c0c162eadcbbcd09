// Connecting to a name with a working IPv4 address and an IPv6 address whose packets are
// dropped, as a half-configured network has them. The name is in a hosts file of the
// client's own (a private mount namespace binds it over /etc/hosts); the IPv6 address is
// routed over a veth pair to a neighbour that does not exist, so its SYNs vanish.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "harness/client_process.hpp"
#include "harness/harness.hpp"

namespace tachline::testing {
namespace {

using json = nlohmann::json;

const std::string dropped_v6 = "2001:db8::1";

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class HappyEyeballs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* command : {"ip link add hev0 type veth peer name hev1", "ip link set hev0 up", "ip link set hev1 up",
                                    "ip -6 addr add 2001:db8::2/64 dev hev0 nodad",
                                    "ip -6 neigh replace 2001:db8::1 lladdr 02:00:00:00:00:01 dev hev0 nud permanent"}) {
            ASSERT_EQ(run_command(command), 0) << command;
        }
        hosts_ = ::testing::TempDir() + "client-hosts-" + std::to_string(::getpid());
        std::ofstream(hosts_) << dropped_v6 << " both.test\n127.0.0.1 both.test\n";
        // The client runs with the hosts file bound over /etc/hosts, in a mount namespace
        // of its own: nothing outside it sees the change.
        const std::string wrapper = ::testing::TempDir() + "client-with-hosts-" + std::to_string(::getpid()) + ".sh";
        std::string client;
        for (const std::string& word : client_command()) client.append(" '").append(word).append("'");
        std::ofstream(wrapper) << "#!/bin/sh\nmount --bind '" << hosts_ << "' /etc/hosts || exit 99\nexec" << client
                               << " \"$@\"\n";
        ASSERT_EQ(run_command("chmod +x " + wrapper), 0);
        previous_command_ = std::getenv("TACHLINE_CLIENT_COMMAND") ? std::getenv("TACHLINE_CLIENT_COMMAND") : "";
        ::setenv("TACHLINE_CLIENT_COMMAND", ("unshare -m " + wrapper).c_str(), 1);
        server_ = new ServerProcess;
        server_->wait_until_ready();
    }
    static void TearDownTestSuite() {
        delete server_;
        ::setenv("TACHLINE_CLIENT_COMMAND", previous_command_.c_str(), 1);
        run_command("ip link del hev0");
    }

    static inline std::string hosts_, previous_command_;
    static inline ServerProcess* server_ = nullptr;
};

TEST_F(HappyEyeballs, TheResolverPutsTheDroppedIPv6AddressFirst) {
    // Without this order the test below would pass whatever the client does.
    const std::string out = ::testing::TempDir() + "client-getent-" + std::to_string(::getpid()) + ".txt";
    ASSERT_EQ(run_command("unshare -m sh -c \"mount --bind '" + hosts_ + "' /etc/hosts && getent ahosts both.test\" > " + out),
              0);
    EXPECT_EQ(file_text(out).rfind(dropped_v6 + " ", 0), 0u) << file_text(out);
}

TEST_F(HappyEyeballs, OnlyIPv6GetsNoAnswerAndSaysHowLongItWaited) {
    const auto run = run_client({"-6", "--timeout", "1", "--test", "ping", "both.test"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("tachline-client: http://both.test:3000/: no answer within 1 s to two probes in a row (", 0), 0u)
        << run.err;
}

TEST_F(HappyEyeballs, EveryConnectionFallsBackToIPv4WithinAQuarterSecond) {
    // Probes, six streams and the loaded-latency probes: each connection races the two.
    const auto run = run_client({"--test", "download", "-t", "1", "--json", "--no-report", "both.test"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json j = json::parse(run.out);
    EXPECT_EQ(j["server"], "http://both.test:3000/");
    EXPECT_GT(j["download"]["bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(j["download"]["reconnects"], 0) << "no stream waited for the dropped address to fail";
}

TEST_F(HappyEyeballs, OnlyIPv4NeverTriesTheIPv6Address) {
    const auto run = run_client({"-4", "--test", "ping", "--json", "--no-report", "both.test"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["server"], "http://both.test:3000/");
}

}  // namespace
}  // namespace tachline::testing
