#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness.hpp"
#include "server_fixture.hpp"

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

}  // namespace
