#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <optional>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include "harness/harness.hpp"
#include "server/startup/banner.hpp"

namespace {

using namespace tachline::testing;

const std::string interface_block = "\n📡 网络接口信息：\n\n  lo: 127.0.0.1  ::1\n\n";
const std::string in_use = "❌ 失败 (" + address_in_use_text() + ")\n";

std::string attempt(int port) { return "🔍 尝试绑定端口 " + std::to_string(port) + " ... "; }

std::string ready_line(int port) { return "\n✅ 服务启动成功（IPv4+IPv6）：http://[::]:" + std::to_string(port) + "/\n"; }

std::string ipv4_ready_line(int port) { return "\n✅ 服务启动成功（IPv4）：http://0.0.0.0:" + std::to_string(port) + "/\n"; }

#if defined(__x86_64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_AARCH64;
#endif

// Every later socket(AF_INET6, ...) of the process fails with the error, the way a kernel
// booted without IPv6 (EAFNOSUPPORT) or a sandbox (EACCES) refuses it; other calls go through.
template <int error>
void refuse_ipv6_sockets() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        // The family's low 32 bits, on these little-endian machines.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        ::_exit(126);
    }
}

TEST(Startup, PrintsBannerInterfacesAttemptAndReadyLineExactly) {
    ServerProcess server;
    ASSERT_EQ(server.wait_until_ready(), 3000);
    server.drain_output(100ms);
    // After the ready line the addresses to open, here loopback alone.
    // Then the results page of the first of them, with the run's key.
    EXPECT_EQ(with_key_masked(server.out()),
              tachline::startup::banner_text() + interface_block + attempt(3000) + "✅ 成功\n" + ready_line(3000) +
                  "\n🔗 在浏览器中打开：\n   http://127.0.0.1:3000/  (lo)\n   http://[::1]:3000/  (lo)\n"
                  "\n📊 所有结果：http://127.0.0.1:3000/results?key=KEY\n");
    EXPECT_EQ(server.err(), "");
    EXPECT_TRUE(server.running());
}

TEST(Startup, IgnoresExtraArguments) {
    ServerProcess server({"--port", "4000", "extra"});
    EXPECT_EQ(server.wait_until_ready(), 3000);
}

TEST(Startup, PortHeldOnIpv4OnlyMovesToTheNextPort) {
    PortHolder held(AF_INET, 3000);
    ServerProcess server;
    ASSERT_EQ(server.wait_until_ready(), 3001);
    const std::string expected_attempts = attempt(3000) + in_use + attempt(3001) + "✅ 成功\n" + ready_line(3001);
    EXPECT_NE(server.out().find(interface_block + expected_attempts), std::string::npos) << server.out();
    RawClient client("127.0.0.1", 3001);
    client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 200);
}

// A killed server's connections stay behind in the kernel, closing (FIN-WAIT, TIME-WAIT):
// a server started at once takes the same port back; a second one running beside it does not.
TEST(Startup, RestartRightAfterAKillWithConnectionsOpenTakesTheFirstPortAgain) {
    std::optional<RawClient> left_open, closed_after;
    {
        ServerProcess killed;
        ASSERT_EQ(killed.wait_until_ready(), 3000);
        left_open.emplace("127.0.0.1", 3000);
        closed_after.emplace("127.0.0.1", 3000);
        for (RawClient* client : {&*left_open, &*closed_after}) {
            client->send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
            ASSERT_EQ(client->read_response().status, 200);
        }
        ::kill(killed.pid(), SIGKILL);
        ASSERT_TRUE(killed.wait_exit().has_value());
    }
    // The server's side closed first: this one is now in TIME-WAIT, the other in FIN-WAIT.
    ASSERT_TRUE(closed_after->closed_without_data());
    closed_after.reset();

    ServerProcess restarted;
    ASSERT_EQ(restarted.wait_until_ready(), 3000) << restarted.out();
    ServerProcess second;
    ASSERT_EQ(second.wait_until_ready(), 3001) << second.out();
    EXPECT_NE(second.out().find(attempt(3000) + in_use + attempt(3001) + "✅ 成功\n"), std::string::npos) << second.out();
    for (const std::uint16_t port : {3000, 3001}) {
        RawClient client("127.0.0.1", port);
        client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client.read_response().status, 200) << port;
    }
}

TEST(Startup, TakesTheLastPortWhenNineAreHeld) {
    std::vector<std::unique_ptr<PortHolder>> held;
    for (int port = 3000; port <= 3008; ++port) held.push_back(std::make_unique<PortHolder>(port % 2 ? AF_INET : AF_INET6, port));
    ServerProcess server;
    ASSERT_EQ(server.wait_until_ready(), 3009);
    std::string expected;
    for (int port = 3000; port <= 3008; ++port) expected += attempt(port) + in_use;
    expected += attempt(3009) + "✅ 成功\n" + ready_line(3009);
    EXPECT_NE(server.out().find(expected), std::string::npos) << server.out();
}

TEST(Startup, WithoutIpv6TakesTheFirstFreePortOnIpv4AndSaysSo) {
    PortHolder held(AF_INET, 3000);
    ServerProcess server({}, {.before_exec = refuse_ipv6_sockets<EAFNOSUPPORT>});
    ASSERT_EQ(server.wait_until_ready(), 3001);
    server.drain_output(100ms);
    // The port held shows what held it, not the missing family.
    // No IPv6 address to open on an IPv4 listener.
    const std::string expected = attempt(3000) + in_use + attempt(3001) + "✅ 成功\n" + ipv4_ready_line(3001) +
                                 "\n🔗 在浏览器中打开：\n   http://127.0.0.1:3001/  (lo)\n"
                                 "\n📊 所有结果：http://127.0.0.1:3001/results?key=KEY\n";
    EXPECT_TRUE(with_key_masked(server.out()).ends_with(expected)) << server.out();
    EXPECT_EQ(server.err(), "");
    const HttpResponse page = fetch("GET / HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.1", 3001);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<html"), std::string::npos);
    EXPECT_THROW(RawClient("::1", 3001), std::runtime_error);
}

TEST(Startup, Ipv6SocketsRefusedForAnotherReasonFailEveryPort) {
    ServerProcess server({}, {.before_exec = refuse_ipv6_sockets<EACCES>});
    const std::optional<int> status = server.wait_exit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    std::string expected;
    for (int port = 3000; port <= 3009; ++port) expected += attempt(port) + "❌ 失败 (Permission denied (os error 13))\n";
    EXPECT_TRUE(server.out().ends_with(expected)) << server.out();
    EXPECT_EQ(server.err(), "\n❌ 错误：端口 3000-3009 全部被占用，无法启动服务器\n");
}

void ignore_sigterm() { std::signal(SIGTERM, SIG_IGN); }

struct StopCase {
    const char* name;
    int signal;
    ServerLaunch launch;
    /// The wait status: an exit status, minus the number of a signal that killed it; none when it keeps running.
    std::optional<int> status;
};

// As process 1 the kernel gives these signals no default action: without a handler of its
// own a container's stop request would wait for SIGKILL.
TEST(Startup, StopSignalsEndTheServerAtOnceWithoutAWord) {
    const StopCase cases[] = {
        {"SIGTERM as process 1", SIGTERM, {.as_process_one = true}, 128 + SIGTERM},
        {"SIGINT as process 1", SIGINT, {.as_process_one = true}, 128 + SIGINT},
        {"SIGTERM elsewhere", SIGTERM, {}, -SIGTERM},
        {"SIGINT elsewhere", SIGINT, {}, -SIGINT},
        {"SIGTERM ignored by the starter of process 1", SIGTERM, {.as_process_one = true, .before_exec = ignore_sigterm},
         std::nullopt},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server({}, c.launch);
        ASSERT_EQ(server.wait_until_ready(), 3000);
        server.drain_output(50ms);
        const std::string out_before = server.out();
        ASSERT_EQ(::kill(server.pid(), c.signal), 0);
        // Bounded well below a container's 10 s stop grace; the thread sanitizer runs a handler up to 1 s late.
        EXPECT_EQ(server.wait_exit(c.status ? 5s : 200ms), c.status);
        EXPECT_EQ(server.out(), out_before);
        EXPECT_EQ(server.err(), "");
    }
}

TEST(Startup, AllPortsHeldEndsWithStatusOneAndNoReadyLine) {
    std::vector<std::unique_ptr<PortHolder>> held;
    for (int port = 3000; port <= 3009; ++port) held.push_back(std::make_unique<PortHolder>(AF_INET, port));
    ServerProcess server;
    const std::optional<int> status = server.wait_exit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    std::string expected = tachline::startup::banner_text() + interface_block;
    for (int port = 3000; port <= 3009; ++port) expected += attempt(port) + in_use;
    EXPECT_EQ(server.out(), expected);
    EXPECT_EQ(server.err(), "\n❌ 错误：端口 3000-3009 全部被占用，无法启动服务器\n");
}

}  // namespace
