#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.hpp"
#include "server/startup/banner.hpp"

namespace {

using namespace tachline::testing;

const std::string header = "\n📡 网络接口信息：\n\n";

/// Runs every command in order; false at the first that fails.
bool run_all(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        if (run_command(command) != 0) {
            ADD_FAILURE() << "command failed: " << command;
            return false;
        }
    }
    return true;
}

/// Polls a shell condition until it holds or the time is up.
bool eventually(const std::string& condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (run_command(condition) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

/// The interface block: everything the server printed after the banner and before its first port attempt.
std::string interface_block(ServerProcess& server) {
    server.wait_until_ready();
    const std::string& out = server.out();
    const std::string banner = tachline::startup::banner_text();
    EXPECT_TRUE(out.starts_with(banner)) << out;
    const std::size_t attempt = out.find("🔍");
    if (!out.starts_with(banner) || attempt == std::string::npos) return out;
    return out.substr(banner.size(), attempt - banner.size());
}

/// Creates veth pairs in the test's own namespace and removes them again afterwards, so that
/// test cases run in one process do not see each other's interfaces.
class Interfaces : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& name : created_) run_command("ip link del '" + name + "' >/dev/null 2>&1");
    }

    /// Creates the pair a/b; false when the kernel cannot make veth devices.
    bool create_pair(const std::string& a, const std::string& b) {
        run_command("ip link del '" + a + "' >/dev/null 2>&1");
        if (run_command("ip link add '" + a + "' type veth peer name '" + b + "'") != 0) return false;
        created_.push_back(a);
        return true;
    }

private:
    /// One end of every pair made; deleting it removes its peer too.
    std::vector<std::string> created_;
};

const char* const no_veth = "cannot create a veth pair: this kernel has no veth support";

TEST_F(Interfaces, ListsOneLinePerNameWithItsPreferredAddresses) {
    if (!create_pair("tl-veth0", "tl-veth1") || !create_pair("tl-veth2", "tl-veth3")) GTEST_SKIP() << no_veth;
    // The kernel lists IPv4 addresses oldest first and IPv6 addresses newest first; the commands
    // are ordered so that the address the listing must keep is the last usable one it sees.
    ASSERT_TRUE(run_all({
        "ip addr add 192.0.2.10/24 dev tl-veth0",
        "ip addr add 192.0.2.11/24 dev tl-veth0",
        // The two deprecated addresses come last in the kernel's order: were they listed, they
        // would displace 192.0.2.11 and 2001:db8::10.
        "ip addr add 192.0.2.12/24 dev tl-veth0 preferred_lft 0",
        "ip -6 addr add 2001:db8::11/64 dev tl-veth0 nodad preferred_lft 0",
        "ip -6 addr add 2001:db8::10/64 dev tl-veth0 nodad",
        // IPv4 link-local only: the name shows "-" for IPv4.
        "ip addr add 169.254.7.8/16 dev tl-veth1",
        "ip -6 addr add 2001:db8::20/64 dev tl-veth1 nodad",
        // IPv6 link-local only: "-" for IPv6.
        "ip addr add 192.0.2.30/24 dev tl-veth2",
        "ip link set tl-veth0 up",
        "ip link set tl-veth1 up",
        "ip link set tl-veth2 up",
        "ip link set tl-veth3 up",
    }));
    // Every veth gets its automatic fe80:: address once up; tl-veth3 has nothing else and so must
    // not be listed at all. Wait until those addresses exist and none is still tentative.
    ASSERT_TRUE(eventually("for i in 0 1 2 3; do ip -6 addr show dev tl-veth$i scope link | grep -q fe80:: || exit 1; done; "
                           "test -z \"$(ip -6 addr show tentative)\""))
        << "link-local addresses did not settle";

    ServerProcess server;
    EXPECT_EQ(interface_block(server), header +
                                           "  lo: 127.0.0.1  ::1\n"
                                           "  tl-veth0: 192.0.2.11  2001:db8::10\n"
                                           "  tl-veth1: -  2001:db8::20\n"
                                           "  tl-veth2: 192.0.2.30  -\n"
                                           "\n");
    EXPECT_EQ(server.err(), "");
    EXPECT_TRUE(server.running());
}

TEST_F(Interfaces, NamesSortByBytesAndDownInterfacesAreListed) {
    // Names differing only in case are separate lines; upper-case ASCII sorts before lower-case,
    // and non-ASCII names after all ASCII ones. The links stay down: state is no filter.
    if (!create_pair("TL-b", "tl-b") || !create_pair("tl-网", "tl-é")) GTEST_SKIP() << no_veth;
    ASSERT_TRUE(run_all({
        "ip addr add 192.0.2.40/24 dev tl-b",
        "ip addr add 192.0.2.41/24 dev TL-b",
        "ip addr add 192.0.2.42/24 dev tl-网",
        "ip addr add 192.0.2.43/24 dev tl-é",
    }));

    ServerProcess server;
    EXPECT_EQ(interface_block(server), header +
                                           "  TL-b: 192.0.2.41  -\n"
                                           "  lo: 127.0.0.1  ::1\n"
                                           "  tl-b: 192.0.2.40  -\n"
                                           "  tl-é: 192.0.2.43  -\n"
                                           "  tl-网: 192.0.2.42  -\n"
                                           "\n");
    EXPECT_EQ(server.err(), "");
}

}  // namespace
