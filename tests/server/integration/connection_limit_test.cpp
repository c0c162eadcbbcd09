#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <thread>

#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"
#include "server/http/address_limit.hpp"

namespace {

using namespace tachline::testing;

class ConnectionLimit : public ServerSuite {};

/// A connection to the server from a chosen loopback address.
class Connection {
public:
    explicit Connection(const char* source) : fd_(connect_from(source)) {
        if (fd_ < 0) ADD_FAILURE() << "connect from " << source;
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Sends a probe and reads its answer's status line; empty when the server closed instead.
    std::string probe() {
        static constexpr std::string_view request = "GET /upload HTTP/1.1\r\nHost: x\r\n\r\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return "";
        std::string answer;
        while (answer.find("\r\n\r\n") == std::string::npos) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 5000) != 1) return answer;
            char buffer[512];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return answer;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        return answer.substr(0, answer.find("\r\n"));
    }

private:
    int fd_;
};

TEST_F(ConnectionLimit, OneAddressHoldsAtMost256ConnectionsAndOthersAreStillServed) {
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 256; ++i) {
        held.push_back(std::make_unique<Connection>("127.0.0.1"));
        ASSERT_EQ(held.back()->probe(), "HTTP/1.1 200 OK") << "connection " << i + 1;
    }
    Connection one_more("127.0.0.1");
    EXPECT_EQ(one_more.probe(), "");
    Connection elsewhere("127.0.0.2");
    EXPECT_EQ(elsewhere.probe(), "HTTP/1.1 200 OK");

    // A connection that ends gives its place back.
    held.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        Connection again("127.0.0.1");
        served = again.probe() == "HTTP/1.1 200 OK";
        if (!served) ::usleep(20000);
    }
    EXPECT_TRUE(served);
}

/// A TCP connection between two IPv6 addresses of loopback.
class Connection6 {
public:
    Connection6(const std::string& source, const std::string& destination, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in6 from{.sin6_family = AF_INET6};
        sockaddr_in6 to{.sin6_family = AF_INET6, .sin6_port = htons(3000)};
        ::inet_pton(AF_INET6, source.c_str(), &from.sin6_addr);
        ::inet_pton(AF_INET6, destination.c_str(), &to.sin6_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ADD_FAILURE() << "connect from " << source << ": " << std::strerror(errno);
        }
    }
    ~Connection6() { ::close(fd_); }
    Connection6(const Connection6&) = delete;
    Connection6& operator=(const Connection6&) = delete;

    bool send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }

    /// Reads until the text has arrived, the connection ends or the time is up; what arrived.
    std::string read_until(std::string_view text, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (in_.find(text) == std::string::npos && !ended_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (!fill(static_cast<int>(left.count()))) break;
        }
        return in_;
    }
    /// Reads and counts at least n bytes more within the time; false when the connection ends first.
    bool take(std::size_t n, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t taken = 0;
        char buffer[65536];
        while (taken < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            taken += static_cast<std::size_t>(got);
        }
        return true;
    }
    /// How the server has ended the connection so far, without waiting: 0 while open, else
    /// ECONNRESET for a reset or EPIPE for a plain end of stream.
    int ending() {
        while (!ended_ && fill(0)) {
        }
        return ended_ ? ending_ : 0;
    }

private:
    bool fill(int timeout_ms) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, timeout_ms) != 1) return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            in_.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        ended_ = true;
        ending_ = n == 0 ? EPIPE : errno;
        return false;
    }

    int fd_ = -1;
    std::string in_;
    bool ended_ = false;
    int ending_ = 0;
};

/// The descriptor limit the next server starts with; none when 0.
rlim_t server_open_files = 0;

// In the server's child process, before it is executed.
void limit_open_files() {
    if (server_open_files == 0) return;
    const rlimit limit{server_open_files, server_open_files};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
}

bool server_under_wine() {
    const char* wine = std::getenv("TACHLINE_WINE");
    return wine != nullptr && *wine != '\0';
}

/// A server of its own for each test, on addresses of loopback made for it: fd00:ff::1 for
/// the server, any others for its clients.
class PrefixLimit : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& clients, std::optional<std::uint64_t> open_files = std::nullopt) {
        for (const std::string& address : clients) {
            ASSERT_EQ(run_command("ip -6 addr replace " + address + "/128 dev lo nodad"), 0) << address;
        }
        ASSERT_EQ(run_command("ip -6 addr replace fd00:ff::1/128 dev lo nodad"), 0);
        server_open_files = open_files.value_or(0);
        server_ = std::make_unique<ServerProcess>(std::vector<std::string>{}, ServerLaunch{.before_exec = &limit_open_files});
        server_->wait_until_ready();
    }

    /// Whether GET / from the address is answered in full within a second.
    void expect_page_within_a_second(const std::string& address) {
        const auto start = std::chrono::steady_clock::now();
        Connection6 victim(address, server);
        victim.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const std::string answer = victim.read_until("</html>", 1s);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << address << ": " << answer.substr(0, 40);
        EXPECT_NE(answer.find("</html>"), std::string::npos) << address;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << address;
    }

    void TearDown() override {
        if (server_) {
            EXPECT_TRUE(server_->running()) << "standard error:\n" << server_->err();
        }
    }

    static constexpr const char* server = "fd00:ff::1";
    std::unique_ptr<ServerProcess> server_;
};

// Each address holds 256 uploads in progress, so nothing among them is idle.
TEST_F(PrefixLimit, TheAddressesOfOneSlash64TogetherHoldAtMost1024BusyConnections) {
    start({"fd00:1::1", "fd00:1::2", "fd00:1::3", "fd00:1::4", "fd00:1::5", "fd00:2::1"});
    std::vector<std::unique_ptr<Connection6>> uploads;
    for (int address = 1; address <= 4; ++address) {
        for (int i = 0; i < 256; ++i) {
            uploads.push_back(std::make_unique<Connection6>("fd00:1::" + std::to_string(address), server));
            uploads.back()->send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n");
        }
    }
    for (std::size_t i = 0; i < uploads.size(); ++i) {
        ASSERT_TRUE(uploads[i]->read_until("\r\n\r\n").starts_with("HTTP/1.1 200 OK")) << "upload " << i + 1;
    }
    // A new address of the same /64 is closed at once.
    Connection6 one_more("fd00:1::5", server);
    EXPECT_EQ(one_more.read_until("\r\n\r\n"), "");
    EXPECT_EQ(one_more.ending(), EPIPE);
    expect_page_within_a_second("fd00:2::1");
    for (std::size_t i = 0; i < uploads.size(); ++i) EXPECT_EQ(uploads[i]->ending(), 0) << "upload " << i + 1;
}

// A LAN's devices share one /64: one of them holding idle connections up to the total (536 at
// 600 descriptors) must not lock out another, nor lose a measurement of its own.
TEST_F(PrefixLimit, IdleConnectionsUpToTheTotalMakeRoomForAnotherDeviceAndNoDownloadIsCut) {
    if (server_under_wine()) GTEST_SKIP() << "the Windows build has no descriptor limit to lower";
    start({"fd00:1::1", "fd00:1::2", "fd00:1::3", "fd00:1::99", "fd00:1::77"}, 600);
    Connection6 download("fd00:1::99", server, 65536);
    download.send("GET /downloading HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(download.read_until("\r\n\r\n").starts_with("HTTP/1.1 200 OK"));

    std::vector<std::unique_ptr<Connection6>> idle;
    auto hold = [&](int count) {
        for (int i = 0; i < count; ++i) idle.push_back(std::make_unique<Connection6>("fd00:1::" + std::to_string(1 + i % 3), server));
    };
    // More than the total: those past it are refused, and once the first have been idle for a
    // second, each new one closes the longest idle for itself.
    hold(600);
    std::this_thread::sleep_for(1200ms);
    hold(60);
    std::this_thread::sleep_for(200ms);
    expect_page_within_a_second("fd00:1::77");
    EXPECT_TRUE(download.take(4 << 20, 5s)) << "the download was cut";

    int open = 0, ended = 0;
    for (std::size_t i = 0; i < idle.size(); ++i) {
        const int ending = idle[i]->ending();
        EXPECT_NE(ending, ECONNRESET) << "connection " << i + 1 << " closed by a reset";
        // Each of the later ones took the place of an idle one.
        if (i >= 600) {
            EXPECT_EQ(ending, 0) << "connection " << i + 1 << " refused";
        }
        (ending == 0 ? open : ended) += 1;
    }
    // Closed only as many as needed: the server still holds them up to its total, less its room.
    EXPECT_GE(open, 500);
    EXPECT_GE(ended, 60 + 600 - 536) << open << " open";
}

/// Opens a probe WebSocket on the connection; whether the server took it.
bool open_probe_socket(Connection6& connection) {
    connection.send("GET /latency HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    return connection.read_until("\r\n\r\n").starts_with("HTTP/1.1 101");
}

/// Sends probe number n as a masked text message and waits for its echo.
bool probe(Connection6& connection, int n) {
    const std::string text = std::to_string(n);
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    std::string frame = {'\x81', static_cast<char>(0x80 | text.size())};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    const std::string echo = std::string{'\x81', static_cast<char>(text.size())} + text;
    return connection.send(frame) && connection.read_until(echo).ends_with(echo);
}

// The page keeps its probe WebSocket open through a test and sends a probe 250 ms after each
// echo; between tests it may stay open and quiet. At the total (136 at 200 descriptors), with
// every other connection an upload in progress, a new connection closes the quiet one only.
TEST_F(PrefixLimit, AtTheTotalAQuietProbeSocketGoesAwayAndOneInATestStays) {
    if (server_under_wine()) GTEST_SKIP() << "the Windows build has no descriptor limit to lower";
    start({"fd00:1::1", "fd00:1::2", "fd00:1::3"}, 200);
    Connection6 quiet("fd00:1::1", server);
    Connection6 testing("fd00:1::1", server);
    ASSERT_TRUE(open_probe_socket(quiet) && probe(quiet, 1));
    ASSERT_TRUE(open_probe_socket(testing) && probe(testing, 1));
    std::vector<std::unique_ptr<Connection6>> uploads;
    for (int i = 0; i < 134; ++i) {
        uploads.push_back(std::make_unique<Connection6>("fd00:1::2", server));
        uploads.back()->send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n");
        ASSERT_TRUE(uploads.back()->read_until("\r\n\r\n").starts_with("HTTP/1.1 200 OK")) << "upload " << i + 1;
    }
    const auto quiet_enough = std::chrono::steady_clock::now() + tachline::http::quiet_probe_socket_after + 300ms;
    for (int n = 2; std::chrono::steady_clock::now() < quiet_enough; ++n) {
        ASSERT_TRUE(probe(testing, n));
        std::this_thread::sleep_for(250ms);
    }

    Connection6 newcomer("fd00:1::3", server);
    newcomer.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(newcomer.read_until("\r\n\r\n", 1s).starts_with("HTTP/1.1 200 OK"));
    static constexpr std::string_view going_away = "\x88\x02\x03\xe9";
    EXPECT_TRUE(quiet.read_until(going_away).ends_with(going_away));
    quiet.read_until("never sent", 1s);
    EXPECT_EQ(quiet.ending(), EPIPE);
    EXPECT_TRUE(probe(testing, 1000));
    for (std::size_t i = 0; i < uploads.size(); ++i) EXPECT_EQ(uploads[i]->ending(), 0) << "upload " << i + 1;
}

}  // namespace
