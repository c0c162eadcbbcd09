#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness/harness.hpp"

namespace {

using namespace tachline::testing;

constexpr std::string_view chrome_120 =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

/// What one GET /result produced: the answer and the report printed for it.
struct Exchange {
    HttpResponse response;
    /// Standard output that had arrived by the time the response was in.
    std::string report;
    /// The client's own port, as the report must show it.
    std::uint16_t client_port = 0;
};

/// A fresh server for every test, so that each starts from zero totals whether the cases run
/// in one process or each in its own.
class Result : public ::testing::Test {
protected:
    void SetUp() override {
        // A zone far from UTC, so that a report in UTC instead of local time shows.
        ::setenv("TZ", "TLT-8", 1);
        ::tzset();
        server_ = std::make_unique<ServerProcess>();
        port_ = server_->wait_until_ready();
        server_->drain_output(50ms);
        seen_ = server_->out().size();
    }

    void TearDown() override {
        EXPECT_TRUE(server_->running()) << "standard error:\n" << server_->err();
        server_.reset();
        ::unsetenv("TZ");
        ::tzset();
    }

    /// Sends GET target on a fresh connection and collects the report, which the console writer
    /// may print a moment after the answer has left.
    Exchange result(const std::string& target, const std::string& headers = "", const std::string& host = "127.0.0.1") {
        Exchange exchange;
        RawClient client(host, port_);
        exchange.client_port = client.local_port();
        client.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
        exchange.response = client.read_response();
        EXPECT_TRUE(wait_for_output_from(*server_, seen_, "╝\n\n")) << target;
        exchange.report = server_->out().substr(seen_);
        seen_ = server_->out().size();
        EXPECT_EQ(lines_of(exchange.report).size(), 17u) << target << "\n" << exchange.report;
        EXPECT_TRUE(exchange.report.ends_with("╝\n\n")) << target << "\n" << exchange.report;
        return exchange;
    }

    /// The report line that begins with the row label, without frame and padding.
    static std::string value(const std::string& report, const std::string& label) {
        for (std::string line : lines_of(report)) {
            if (!line.starts_with("║ " + label)) continue;
            line = line.substr(std::string("║ ").size() + label.size());
            if (line.ends_with(" ║\n")) line.erase(line.size() - std::string(" ║\n").size());
            while (line.ends_with(' ')) line.pop_back();
            return line;
        }
        ADD_FAILURE() << "no row " << label << " in\n" << report;
        return "";
    }

    std::unique_ptr<ServerProcess> server_;
    std::uint16_t port_ = 0;
    /// How much of the server's output earlier exchanges have taken.
    std::size_t seen_ = 0;
};

std::string local_time_text(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

TEST_F(Result, ReportIsExactAndTheAnswerFixed) {
    const std::time_t before = std::time(nullptr);
    const Exchange e = result("/result?ping=1.2&download=941.37&upload=87.05&downloadBytes=1234567890&uploadBytes=98765432",
                              "User-Agent: " + std::string(chrome_120) + "\r\n");
    const std::time_t after = std::time(nullptr);

    EXPECT_EQ(e.response.status, 200);
    EXPECT_EQ(e.response.header("Content-Type"), "text/plain");
    EXPECT_EQ(e.response.header("Content-Length"), "2");
    EXPECT_EQ(e.response.body, "OK");
    EXPECT_TRUE(e.response.header("Date").has_value());
    EXPECT_EQ(e.response.headers.size(), 3u);

    const std::string address = "127.0.0.1:" + std::to_string(e.client_port);
    auto rule = [](const char* left, const char* right) {
        std::string line = left;
        for (int i = 0; i < 33; ++i) line += "═";
        return line + right + "\n";
    };
    const std::vector<std::string> expected = {
        rule("╔", "╗"),
        "║           📊 测速结果           ║\n",
        rule("╠", "╣"),
        "",  // the time row, checked below
        "║ 客户端类型: Chrome / 120.0      ║\n",
        "║ IP 地址:   " + address + std::string(20 - address.size(), ' ') + " ║\n",
        "║ Ping:      1.2 ms               ║\n",
        "║ 下载速度:   941.37 Mbps         ║\n",
        "║ 上传速度:   87.05 Mbps          ║\n",
        rule("╠", "╣"),
        "║ 累计测试:   1 次                ║\n",
        "║ 本次发送:   1.150 GB            ║\n",
        // The claimed upload bytes are not the server's count: it received none.
        "║ 本次接收:   0.000 GB            ║\n",
        "║ 累计发送:   1.15 GB             ║\n",
        "║ 累计接收:   0.00 GB             ║\n",
        rule("╚", "╝"),
        "\n",
    };
    const std::vector<std::string> lines = lines_of(e.report);
    ASSERT_EQ(lines.size(), expected.size()) << e.report;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 3) continue;
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    }
    static const std::regex time_row(R"(║ 服务器时间: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ║\n)");
    EXPECT_TRUE(std::regex_match(lines[3], time_row)) << lines[3];
    // The server's local time, in the zone the process was started with.
    std::set<std::string> allowed;
    for (std::time_t t = before; t <= after; ++t) allowed.insert("║ 服务器时间: " + local_time_text(t) + " ║\n");
    EXPECT_TRUE(allowed.contains(lines[3])) << lines[3] << "expected local time " << local_time_text(before);
}

TEST_F(Result, AddressRowIsThePeerOfTheConnection) {
    struct Case {
        std::string host;
        std::string prefix;
    };
    // IPv4 clients reach the dual-stack socket as mapped addresses and must look like plain IPv4.
    const std::vector<Case> cases = {{"127.0.0.1", "127.0.0.1:"}, {"::1", "[::1]:"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const Exchange e = result("/result", "", c.host);
        EXPECT_EQ(e.response.status, 200);
        EXPECT_EQ(value(e.report, "IP 地址:   "), c.prefix + std::to_string(e.client_port));
        EXPECT_EQ(e.report.find("ffff"), std::string::npos) << e.report;
    }
}

TEST_F(Result, MissingFiguresStillCountATest) {
    const std::vector<std::string> targets = {"/result", "/result?", "/result?Ping=7&foo=bar"};
    std::uint64_t tests = 0;
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const Exchange e = result(target);
        EXPECT_EQ(e.response.status, 200);
        EXPECT_EQ(e.response.body, "OK");
        EXPECT_EQ(value(e.report, "客户端类型: "), "Unknown");
        EXPECT_EQ(value(e.report, "Ping:      "), "- ms");
        EXPECT_EQ(value(e.report, "下载速度:   "), "- Mbps");
        EXPECT_EQ(value(e.report, "上传速度:   "), "- Mbps");
        EXPECT_EQ(value(e.report, "累计测试:   "), std::to_string(++tests) + " 次");
        EXPECT_EQ(value(e.report, "本次发送:   "), "0.000 GB");
        EXPECT_EQ(value(e.report, "本次接收:   "), "0.000 GB");
        EXPECT_EQ(value(e.report, "累计发送:   "), "0.00 GB");
        EXPECT_EQ(value(e.report, "累计接收:   "), "0.00 GB");
    }
}

TEST_F(Result, TotalsRunAcrossResults) {
    struct Case {
        std::string query;
        std::string tests, sent, received, total_sent, total_received;
    };
    const std::vector<Case> cases = {
        {"downloadBytes=536870912", "1 次", "0.500 GB", "0.000 GB", "0.50 GB", "0.00 GB"},
        // What the client says it uploaded is not what the server received: nothing here.
        {"downloadBytes=1073741824&uploadBytes=268435456", "2 次", "1.000 GB", "0.000 GB", "1.50 GB", "0.00 GB"},
        {"ping=3", "3 次", "0.000 GB", "0.000 GB", "1.50 GB", "0.00 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Exchange e = result("/result?" + c.query);
        EXPECT_EQ(value(e.report, "累计测试:   "), c.tests);
        EXPECT_EQ(value(e.report, "本次发送:   "), c.sent);
        EXPECT_EQ(value(e.report, "本次接收:   "), c.received);
        EXPECT_EQ(value(e.report, "累计发送:   "), c.total_sent);
        EXPECT_EQ(value(e.report, "累计接收:   "), c.total_received);
    }
}

TEST_F(Result, ByteCountsAcceptOnlyPlainDecimal) {
    struct Case {
        std::string query;
        std::string sent, received;
    };
    const std::vector<Case> cases = {
        {"downloadBytes=%2B1073741824", "1.000 GB", "0.000 GB"},
        // A raw '+' is a space once decoded, and a count may not hold a space.
        {"downloadBytes=+1073741824", "0.000 GB", "0.000 GB"},
        {"downloadBytes=0001073741824", "1.000 GB", "0.000 GB"},
        {"downloadBytes=1073741824.0&uploadBytes=-5", "0.000 GB", "0.000 GB"},
        {"downloadBytes=1e9&uploadBytes=%201", "0.000 GB", "0.000 GB"},
        {"downloadBytes=&uploadBytes=%2B", "0.000 GB", "0.000 GB"},
        {"uploadBytes=18446744073709551616", "0.000 GB", "0.000 GB"},
        // A claimed upload count, however large, is never the received row.
        {"uploadBytes=18446744073709551615", "0.000 GB", "0.000 GB"},
        {"uploadBytes=2&downloadBytes=536870912&downloadBytes=67108864", "0.062 GB", "0.000 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Exchange e = result("/result?" + c.query);
        EXPECT_EQ(value(e.report, "本次发送:   "), c.sent);
        EXPECT_EQ(value(e.report, "本次接收:   "), c.received);
    }
    const Exchange last = result("/result");
    EXPECT_EQ(value(last.report, "累计测试:   "), std::to_string(cases.size() + 1) + " 次");
    // 1 GiB + 1 GiB + 64 MiB sent; nothing received.
    EXPECT_EQ(value(last.report, "累计发送:   "), "2.06 GB");
    EXPECT_EQ(value(last.report, "累计接收:   "), "0.00 GB");
}

TEST_F(Result, FigureTextsAreDecodedAndPrintedAsReceived) {
    struct Case {
        std::string query;
        std::string ping, download, upload;
    };
    const std::vector<Case> cases = {
        {"ping=&download=5", " ms", "5 Mbps", "- Mbps"},
        {"ping=1&ping=2&upload", "2 ms", "- Mbps", " Mbps"},
        {"ping=12%2B3&download=12+3&upload=%C3%A9", "12+3 ms", "12 3 Mbps", "é Mbps"},
        {"upload=87.05&download=941.37&ping=1.2&extra=1", "1.2 ms", "941.37 Mbps", "87.05 Mbps"},
        // Bytes that are not UTF-8 become U+FFFD.
        {"ping=%FF", "\uFFFD ms", "- Mbps", "- Mbps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Exchange e = result("/result?" + c.query);
        EXPECT_EQ(value(e.report, "Ping:      "), c.ping);
        EXPECT_EQ(value(e.report, "下载速度:   "), c.download);
        EXPECT_EQ(value(e.report, "上传速度:   "), c.upload);
    }
}

TEST_F(Result, ControlCharactersInFiguresNeverReachTheTerminal) {
    const Exchange e = result("/result?ping=%1B%5B2J&download=1%0A%E2%95%91+forged&upload=%7F%C2%85%09");
    const std::string r = "\uFFFD";
    const std::vector<std::string> lines = lines_of(e.report);
    ASSERT_EQ(lines.size(), 17u) << e.report;
    // U+FFFD counts two columns, so the frame still lines up.
    EXPECT_EQ(lines[6], "║ Ping:      " + r + "[2J ms" + std::string(12, ' ') + " ║\n");
    EXPECT_EQ(lines[7], "║ 下载速度:   1" + r + "║ forged Mbps" + std::string(2, ' ') + " ║\n");
    EXPECT_EQ(lines[8], "║ 上传速度:   " + r + r + r + " Mbps" + std::string(8, ' ') + " ║\n");
    for (char c : e.report) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE(byte < 0x20 && byte != '\n') << "raw control byte " << int(byte);
        EXPECT_NE(byte, 0x7f);
    }
    EXPECT_EQ(e.report.find("\xc2\x85"), std::string::npos);
}

TEST_F(Result, InvisibleFormatCharactersAreReplacedAndLongFiguresCut) {
    const std::string r = "\uFFFD";
    // Right-to-left override, first-strong isolate, zero-width space, byte order mark.
    const Exchange e = result("/result?ping=1%E2%80%AE2%E2%81%A8&download=" + std::string(60000, '9') +
                              "&upload=%E2%80%8B%EF%BB%BF7");
    EXPECT_EQ(value(e.report, "Ping:      "), "1" + r + "2" + r + " ms");
    EXPECT_EQ(value(e.report, "下载速度:   "), std::string(30, '9') + "\u2026 Mbps");
    EXPECT_EQ(value(e.report, "上传速度:   "), r + r + "7 Mbps");
    // 17 lines of at most 49 columns: a long query no longer widens the report into megabytes.
    EXPECT_LT(e.report.size(), 2500u);
}

TEST_F(Result, ClientKindComesFromTheFirstUserAgent) {
    struct Case {
        std::string headers;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {"User-Agent: " + std::string(chrome_120) + "\r\n", "Chrome / 120.0"},
        {"User-Agent: Mozilla/5.0 (X11; rv:121.0) Gecko/20100101 Firefox/121.0\r\n", "Firefox / 121.0"},
        {"User-Agent: curl/8.4.0\r\nUser-Agent: " + std::string(chrome_120) + "\r\n", "curl/8.4.0"},
        {"User-Agent: Caf\xc3\xa9/1.0\r\n", "Unknown"},
        {"User-Agent:\r\n", ""},
        {"", "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        const Exchange e = result("/result", c.headers);
        EXPECT_EQ(value(e.report, "客户端类型: "), c.kind);
    }
}

TEST_F(Result, FiftySimultaneousResultsAreEachCountedOnce) {
    constexpr int clients = 50;
    std::vector<std::future<std::pair<HttpResponse, std::uint16_t>>> jobs;
    for (int i = 0; i < clients; ++i) {
        jobs.push_back(std::async(std::launch::async, [this, i] {
            RawClient client("127.0.0.1", port_);
            const std::uint16_t port = client.local_port();
            client.send("GET /result?downloadBytes=1048576&uploadBytes=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
            return std::make_pair(client.read_response(), port);
        }));
    }
    // Keep reading the reports while they are written, so that the pipe never fills up.
    std::vector<std::uint16_t> ports;
    for (auto& job : jobs) {
        while (job.wait_for(0ms) != std::future_status::ready) server_->drain_output(10ms);
        auto [response, port] = job.get();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "OK");
        ports.push_back(port);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lines_of(server_->out().substr(seen_)).size() < 17u * clients && std::chrono::steady_clock::now() < deadline) {
        server_->drain_output(10ms);
    }

    // Every line is whole and every report complete.
    const std::vector<std::string> lines = lines_of(server_->out().substr(seen_));
    seen_ = server_->out().size();
    EXPECT_EQ(lines.size(), 17u * clients);
    static const std::regex count_row(R"(║ 累计测试:   (\d+) 次 *║\n)");
    static const std::regex address_row(R"(║ IP 地址:   (\S+) *║\n)");
    std::uint64_t largest = 0;
    std::map<std::string, int> addresses;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, count_row)) largest = std::max<std::uint64_t>(largest, std::stoull(m[1]));
        if (std::regex_match(line, m, address_row)) ++addresses[m[1]];
    }
    EXPECT_EQ(largest, static_cast<std::uint64_t>(clients));
    // Each report names the connection it came from.
    for (std::uint16_t port : ports) EXPECT_EQ(addresses["127.0.0.1:" + std::to_string(port)], 1) << port;
    auto count_starting = [&](std::string_view start) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
    };
    for (const char* start : {"╔", "║           📊 测速结果           ║\n", "╚", "║ 服务器时间: ", "║ 客户端类型: Unknown ",
                              "║ IP 地址:   127.0.0.1:", "║ Ping:      - ms ", "║ 下载速度:   - Mbps ", "║ 上传速度:   - Mbps ",
                              "║ 累计测试:   ", "║ 本次发送:   0.001 GB ", "║ 本次接收:   0.000 GB ", "║ 累计发送:   ",
                              "║ 累计接收:   ", "\n"}) {
        EXPECT_EQ(count_starting(start), clients) << start;
    }
    EXPECT_EQ(count_starting("╠"), 2 * clients);

    // No update was lost: the next result is number 51 and the totals hold every request.
    const Exchange next = result("/result");
    EXPECT_EQ(value(next.report, "累计测试:   "), "51 次");
    EXPECT_EQ(value(next.report, "累计发送:   "), "0.05 GB");
}

}  // namespace
