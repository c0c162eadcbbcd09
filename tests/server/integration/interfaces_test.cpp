#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness/harness.hpp"
#include "harness/qr_decode.hpp"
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

    /// A veth with one IPv4 and one global IPv6 address, up, its link-local address settled;
    /// false when the kernel cannot make veth devices.
    bool make_lan() {
        // No duplicate address detection for the addresses to come, so none waits on it.
        run_command("sysctl -qw net.ipv6.conf.default.accept_dad=0");
        if (!create_pair("tl-lan0", "tl-lan1")) return false;
        EXPECT_TRUE(run_all({
            "ip addr add 192.0.2.50/24 dev tl-lan0",
            "ip -6 addr add 2001:db8::50/64 dev tl-lan0 nodad",
            "ip link set tl-lan0 up",
            "ip link set tl-lan1 up",
        }));
        EXPECT_TRUE(eventually("ip -6 addr show dev tl-lan0 scope link | grep -q fe80:: && test -z \"$(ip -6 addr show tentative)\""));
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

const std::string lan_urls =
    "\n🔗 在浏览器中打开：\n"
    "   http://192.0.2.50:3000/  (tl-lan0)\n"
    "   http://[2001:db8::50]:3000/  (tl-lan0)\n"
    "   http://127.0.0.1:3000/  (lo)\n"
    "   http://[::1]:3000/  (lo)\n";
/// The results page of the first LAN URL, after the URLs (and their QR code on a terminal).
const std::string lan_results_line = "\n📊 所有结果：http://192.0.2.50:3000/results?key=KEY\n";

TEST_F(Interfaces, TheReadyLineIsFollowedByAnOpenableUrlPerAddressLoopbackLast) {
    if (!make_lan()) GTEST_SKIP() << no_veth;
    ServerProcess server;
    server.wait_until_ready();
    ASSERT_TRUE(server.wait_for_output("(lo)\n   http://[::1]:3000/  (lo)\n")) << server.out();
    server.drain_output(200ms);
    ASSERT_NE(server.out().find("results?key="), std::string::npos) << server.out();
    const std::string ready = "\n✅ 服务启动成功（IPv4+IPv6）：http://[::]:3000/\n";
    const std::size_t at = server.out().find(ready);
    ASSERT_NE(at, std::string::npos) << server.out();
    // The ready line as it was, then the URLs; the link-local address is none of them, and a
    // pipe gets no QR code.
    EXPECT_EQ(with_key_masked(server.out().substr(at + ready.size())), lan_urls + lan_results_line);
    EXPECT_EQ(server.err(), "");
}

TEST_F(Interfaces, OnATerminalAPhoneCanScanTheFirstLanUrl) {
#ifndef TACHLINE_QR_CODE
    GTEST_SKIP() << "this build has no QR encoder";
#endif
    if (std::getenv("TACHLINE_SERVER_COMMAND") != nullptr) GTEST_SKIP() << "a server of another build";
    if (!make_lan()) GTEST_SKIP() << no_veth;
    // The server on a pseudo-terminal of its own, read until the code's last line is in.
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        std::vector<std::string> words = server_command();
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Until the code's heading is in and nothing more comes for 300 ms: the server prints
    // nothing after it until a test is reported.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        const bool heading = out.find("📷") != std::string::npos && out.find("📊") != std::string::npos;
        if (::poll(&ready, 1, 300) <= 0) {
            if (heading) break;
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(terminal);
    std::erase(out, '\r');
    const std::size_t urls = out.find(lan_urls);
    ASSERT_NE(urls, std::string::npos) << out;
    const std::string heading = "\n📷 用手机扫码打开 http://192.0.2.50:3000/：\n";
    ASSERT_EQ(out.substr(urls + lan_urls.size(), heading.size()), heading) << out;
    std::vector<std::string> lines;
    std::istringstream rest(out.substr(urls + lan_urls.size() + heading.size()));
    std::string line;
    while (std::getline(rest, line) && line.starts_with("\x1b[30;47m")) lines.push_back(line);
    ASSERT_GT(lines.size(), 10u) << out;
    EXPECT_EQ(decode_modules(half_block_modules(lines), ::testing::TempDir()), "http://192.0.2.50:3000/");
    // The results line after a blank one, then its own code.
    ASSERT_EQ(line, "");
    ASSERT_TRUE(std::getline(rest, line));
    EXPECT_EQ(with_key_masked(line), lan_results_line.substr(1, lan_results_line.size() - 2));
    const std::string results_url = line.substr(line.find("http://"));
    std::vector<std::string> results_lines;
    while (std::getline(rest, line) && line.starts_with("\x1b[30;47m")) results_lines.push_back(line);
    ASSERT_GT(results_lines.size(), 10u) << out;
    EXPECT_EQ(decode_modules(half_block_modules(results_lines), ::testing::TempDir()), results_url);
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
