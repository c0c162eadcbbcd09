// Every result of the run as the server serves it: /results, .json, .csv and the live socket,
// each under the results key, and the label from the page's query and the client's option.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness/client_process.hpp"
#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"
#include "harness/test_build_fixture.hpp"

namespace tachline::testing {
namespace {

using json = nlohmann::json;

class Results : public ServerSuite {
protected:
    static void SetUpTestSuite() {
        ServerSuite::SetUpTestSuite();
        ASSERT_TRUE(server_->wait_for_output("/results?key="));
        const std::size_t line = server_->out().find("📊 所有结果：http://127.0.0.1:");
        ASSERT_NE(line, std::string::npos) << server_->out();
        const std::size_t start = server_->out().find("key=", line) + 4;
        // The line may arrive in pieces.
        ASSERT_TRUE(wait_for_output_from(*server_, start, "\n"));
        key_ = server_->out().substr(start, server_->out().find('\n', start) - start);
    }

    /// Posts a result from the address and waits for its report.
    static void post_result(const char* source, const std::string& query) {
        const std::size_t from = server_->out().size();
        const auto [head, body] = fetch_from(source, "/result?" + query);
        ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
        ASSERT_TRUE(wait_for_output_from(*server_, from, "╚"));
    }

    static json results(const char* source, const std::string& query = "") {
        const auto [head, body] = fetch_from(source, "/results.json" + query);
        EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
        EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nX-Results-Dropped: 0\r\n"), std::string::npos) << head;
        return json::parse(body);
    }

    static inline std::string key_;
};

/// The labels of the results, newest first.
std::vector<std::string> labels(const json& list) {
    std::vector<std::string> taken;
    for (const json& r : list) taken.push_back(r["label"].is_null() ? "(none)" : r["label"].get<std::string>());
    return taken;
}

TEST_F(Results, TheKeyShowsEveryResultAndNoKeyOnlyTheViewersOwn) {
    EXPECT_GE(key_.size(), 22u);
    post_result("127.0.0.3", "ping=1.5&label=three-a");
    post_result("127.0.0.4", "ping=2.5&label=four");
    post_result("127.0.0.3", "ping=3.5&label=three-b");
    EXPECT_EQ(labels(results("127.0.0.3")), (std::vector<std::string>{"three-b", "three-a"}));
    EXPECT_EQ(labels(results("127.0.0.4")), std::vector<std::string>{"four"});
    EXPECT_EQ(labels(results("127.0.0.5")), std::vector<std::string>{});
    EXPECT_EQ(labels(results("127.0.0.5", "?key=" + key_.substr(0, key_.size() - 1) + (key_.back() == 'A' ? "B" : "A"))), std::vector<std::string>{});
    const json all = results("127.0.0.5", "?key=" + key_);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(labels(all)[0], "three-b");
    EXPECT_EQ(all[0]["address"], "127.0.0.3");
    EXPECT_EQ(all[1]["address"], "127.0.0.4");
    EXPECT_EQ(all[0]["id"].get<int>(), all[1]["id"].get<int>() + 1);
    // The CSV follows the same rule.
    const auto [head, csv] = fetch_from("127.0.0.4", "/results.csv");
    EXPECT_NE(head.find("\r\nContent-Type: text/csv; charset=utf-8\r\n"), std::string::npos) << head;
    EXPECT_EQ(lines_of(csv).size(), 2u) << csv;
    EXPECT_NE(csv.find(",four,"), std::string::npos) << csv;
}

TEST_F(Results, TheServersOwnUploadCountAndOverlapAreKept) {
    // Two addresses move data at once; each test's span runs to its result. Each request's
    // answer has begun before the next step: the server has seen it.
    auto send_from = [](const char* source, const std::string& request, bool whole) {
        const int fd = connect_from(source);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string in;
        char buffer[4096];
        pollfd ready{fd, POLLIN, 0};
        while ((whole || in.find("\r\n\r\n") == std::string::npos) && ::poll(&ready, 1, 5000) == 1) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            in.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    };
    send_from("127.0.0.6", "GET /downloading?n=1 HTTP/1.1\r\nHost: x\r\n\r\n", false);
    send_from("127.0.0.7",
              "POST /upload?id=t7 HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5000\r\n\r\n" +
                  std::string(5000, 'z'),
              true);
    post_result("127.0.0.6", "ping=1&download=5&downloadBytes=100");
    // The page claims more than arrived: the server keeps its own count.
    post_result("127.0.0.7", "ping=1&upload=5&uploadBytes=999999&id=t7");
    post_result("127.0.0.8", "ping=1");
    const json all = results("127.0.0.1", "?key=" + key_);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0]["address"], "127.0.0.8");
    EXPECT_FALSE(all[0]["overlapped"].get<bool>());
    EXPECT_EQ(all[1]["bytes_up"], 5000);
    EXPECT_EQ(all[1]["download_mbps"], nullptr);
    EXPECT_EQ(all[1]["upload_mbps"], 5);
    EXPECT_TRUE(all[1]["overlapped"].get<bool>());
    EXPECT_EQ(all[2]["bytes_down"], 100);
    EXPECT_TRUE(all[2]["overlapped"].get<bool>());
}

TEST_F(Results, TheStreamsLossAndDelayVariationAreKeptWithNoLossAFigure) {
    post_result("127.0.0.9", "ping=1&lossDown=2.067&lossUp=0&ipdvDown=1.25&ipdvUp=0.8&label=stream");
    post_result("127.0.0.9", "ping=1&lossDown=101&lossUp=-1&ipdvDown=x&label=out-of-range");
    const json mine = results("127.0.0.9");
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[1]["loss_down_pct"], 2.067);
    EXPECT_EQ(mine[1]["loss_up_pct"], 0);
    EXPECT_EQ(mine[1]["ipdv_down_ms"], 1.3);
    EXPECT_EQ(mine[1]["ipdv_up_ms"], 0.8);
    for (const char* name : {"loss_down_pct", "loss_up_pct", "ipdv_down_ms", "ipdv_up_ms"}) EXPECT_TRUE(mine[0][name].is_null()) << name;
    const auto [head, csv] = fetch_from("127.0.0.9", "/results.csv");
    EXPECT_NE(csv.find(",stream,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",2.067,0.000,1.3,0.80\r\n"), std::string::npos) << csv;
    EXPECT_NE(server_->out().find("║ 丢包与抖动: 下行 2.067% 1.3 ms, 上行 0% 0.8 ms"), std::string::npos) << server_->out();
}

TEST_F(Results, TwoTestsFromOneAddressAtOnceEachKeepTheirOwnUploadCount) {
    // Both tests upload before either result: the address's span holds both, each test's tally its own.
    // An empty test names none.
    auto upload = [](const char* test, std::size_t bytes) {
        const int fd = connect_from("127.0.0.13");
        const std::string target = *test ? "/upload?id=" + std::string(test) : std::string("/upload");
        const std::string head = "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                 "Content-Length: " + std::to_string(bytes) + "\r\n\r\n";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string block(65536, 'z');
        for (std::size_t sent = 0; sent < bytes; sent += block.size()) ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        char buffer[4096];
        pollfd ready{fd, POLLIN, 0};
        while (::poll(&ready, 1, 5000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    };
    upload("sa", 3 * 1048576);
    upload("sb", 1048576);
    const std::size_t from = server_->out().size();
    // The page claims far more than arrived: the report's received row and bytes_up are the server's count.
    post_result("127.0.0.13", "ping=1&upload=5&uploadBytes=999999999&id=sa");
    EXPECT_NE(server_->out().find("║ 本次接收:   0.003 GB", from), std::string::npos) << server_->out().substr(from);
    post_result("127.0.0.13", "ping=1&upload=5&uploadBytes=999999999&id=sb");
    EXPECT_NE(server_->out().find("║ 本次接收:   0.001 GB", from), std::string::npos) << server_->out().substr(from);
    const json all = results("127.0.0.13");
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[1]["bytes_up"], 3 * 1048576);
    EXPECT_EQ(all[0]["bytes_up"], 1048576);
    // A named test's upload that arrives after its result (a client whose streams drain late),
    // then a test from the same address that uploaded nothing and names none: it received nothing,
    // while an upload that names no test still counts for its address's next result.
    upload("sb", 2 * 1048576);
    post_result("127.0.0.13", "ping=1&upload=0&uploadBytes=0");
    upload("", 1048576);
    post_result("127.0.0.13", "ping=1&upload=5&uploadBytes=1048576");
    const json later = results("127.0.0.13");
    ASSERT_GE(later.size(), 4u);
    EXPECT_EQ(later[1]["bytes_up"], 0);
    EXPECT_EQ(later[0]["bytes_up"], 1048576);
}

/// A WebSocket client of the live socket from a loopback address.
class LiveSession {
public:
    LiveSession(const char* source, const std::string& query) : fd_(connect_from(source)) {
        const std::string request = "GET /results/live" + query +
                                    " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        while (in_.find("\r\n\r\n") == std::string::npos && fill(5000)) {
        }
        head_ = in_.substr(0, in_.find("\r\n\r\n") + 4);
        in_.erase(0, head_.size());
    }
    ~LiveSession() { ::close(fd_); }
    const std::string& head() const { return head_; }

    /// The next text frame's payload within the time, answering pings; none when none came.
    std::optional<std::string> next_text(int timeout_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (auto frame = take_frame()) {
                if (frame->first == 1) return frame->second;
                if (frame->first == 9) pong(frame->second);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return std::nullopt;
        }
    }

private:
    std::optional<std::pair<int, std::string>> take_frame() {
        if (in_.size() < 2) return std::nullopt;
        std::size_t length = static_cast<std::uint8_t>(in_[1]) & 0x7f, at = 2;
        if (length == 126) {
            if (in_.size() < 4) return std::nullopt;
            length = static_cast<std::size_t>(static_cast<std::uint8_t>(in_[2])) << 8 | static_cast<std::uint8_t>(in_[3]);
            at = 4;
        }
        if (in_.size() < at + length) return std::nullopt;
        std::pair<int, std::string> frame{static_cast<std::uint8_t>(in_[0]) & 0x0f, in_.substr(at, length)};
        in_.erase(0, at + length);
        return frame;
    }
    void pong(const std::string& payload) {
        std::string frame = {static_cast<char>(0x8a), static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0};
        frame += payload;  // a zero mask leaves the payload as it is
        ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    bool fill(int timeout_ms) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, timeout_ms) != 1) return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        in_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    int fd_;
    std::string in_, head_;
};

TEST_F(Results, TheLiveSocketSendsEachNewResultWithinASecond) {
    LiveSession all("127.0.0.9", "?key=" + key_), own("127.0.0.9", ""), other("127.0.0.10", "");
    ASSERT_TRUE(all.head().starts_with("HTTP/1.1 101 ")) << all.head();
    ASSERT_TRUE(own.head().starts_with("HTTP/1.1 101 ")) << own.head();
    post_result("127.0.0.11", "ping=4&label=live-eleven");
    const auto pushed = all.next_text(1000);
    ASSERT_TRUE(pushed);
    const json j = json::parse(*pushed);
    EXPECT_EQ(j["label"], "live-eleven");
    EXPECT_EQ(j["address"], "127.0.0.11");
    EXPECT_EQ(j, results("127.0.0.1", "?key=" + key_)[0]);
    // Without the key a session hears of its own address's results only.
    post_result("127.0.0.9", "ping=4&label=live-nine");
    EXPECT_EQ(json::parse(own.next_text(1000).value_or("{}"))["label"], "live-nine");
    EXPECT_FALSE(other.next_text(300));
}

TEST_F(Results, ThePageIsServedAndTheReportShowsTheLabel) {
    const auto [head, body] = fetch_from("127.0.0.1", "/results?key=" + key_);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_NE(head.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << head;
    EXPECT_NE(body.find("<html"), std::string::npos);
    const std::size_t from = server_->out().size();
    post_result("127.0.0.1", "ping=4&label=%E6%A0%87%E7%AD%BE%1B%5B2J");
    EXPECT_NE(server_->out().find("║ 标签:       标签\xef\xbf\xbd[2J", from), std::string::npos) << server_->out().substr(from);
    // No key anywhere but the one console line.
    EXPECT_EQ(server_->out().find(key_, server_->out().find(key_) + 1), std::string::npos);
}

TEST_F(Results, TheClientsLabelReachesTheReport) {
    const std::size_t from = server_->out().size();
    const ClientRun run = run_client({"--test", "ping", "--label", "office = desk 2", "127.0.0.1"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(wait_for_output_from(*server_, from, "╚"));
    EXPECT_NE(server_->out().find("║ 标签:       office = desk 2", from), std::string::npos) << server_->out().substr(from);
    EXPECT_EQ(results("127.0.0.1")[0]["label"], "office = desk 2");
}

class QuietLiveSocket : public TestBuildSuite {};

// The test build's keep-alive time is 3.75 s: a live socket that only answers the server's
// pings outlives it and still hears of the next result.
TEST_F(QuietLiveSocket, OutlivesTheKeepAliveTimeWhileItAnswersPings) {
    if (!server_) GTEST_SKIP() << "no test build of this server";
    LiveSession live("127.0.0.12", "");
    ASSERT_TRUE(live.head().starts_with("HTTP/1.1 101 ")) << live.head();
    EXPECT_FALSE(live.next_text(4500));
    const auto [head, body] = fetch_from("127.0.0.12", "/result?ping=2&label=after-quiet");
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_EQ(json::parse(live.next_text(1000).value_or("{}"))["label"], "after-quiet");
}

}  // namespace
}  // namespace tachline::testing
