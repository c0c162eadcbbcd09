#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/socket.h>

#include "harness.hpp"
#include "startup/banner.hpp"

namespace {

using namespace tachline::testing;

const std::string interface_block = "\n📡 网络接口信息：\n\n  lo: 127.0.0.1  ::1\n\n";
const std::string in_use = "❌ 失败 (" + address_in_use_text() + ")\n";

std::string attempt(int port) { return "🔍 尝试绑定端口 " + std::to_string(port) + " ... "; }

std::string ready_line(int port) { return "\n✅ 服务启动成功（IPv4+IPv6）：http://[::]:" + std::to_string(port) + "/\n"; }

TEST(Startup, PrintsBannerInterfacesAttemptAndReadyLineExactly) {
    ServerProcess server;
    ASSERT_EQ(server.wait_until_ready(), 3000);
    server.drain_output(100ms);
    EXPECT_EQ(server.out(), tachline::startup::banner_text() + interface_block + attempt(3000) + "✅ 成功\n" + ready_line(3000));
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
