#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "harness/harness.hpp"
#include "server/report/report.hpp"

namespace {

// The shape of one report as the server renders it: its line count, and the first
// character of each line (corners, dividers, side bars, the closing blank line).
std::vector<std::string> report_shape() {
    const std::vector<std::string> lines = tachline::report::render_result_report({.ping = "1", .download = "2", .upload = "3"});
    std::vector<std::string> shape;
    for (const std::string& line : lines) shape.push_back(line == "\n" ? line : line.substr(0, line.find(' ')));
    return shape;
}

// The line of a report that starts with this label.
std::size_t row_of(std::string_view label) {
    const std::vector<std::string> lines = tachline::report::render_result_report({});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with(label)) return i;
    }
    ADD_FAILURE() << "no report line starts with " << label;
    return 0;
}

using namespace tachline::testing;

std::size_t count_of(std::string_view text, std::string_view piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

/// Sends `count` results on one keep-alive connection; how many were answered 200 in time.
int send_results(std::uint16_t port, int count, const std::string& query) {
    RawClient client("127.0.0.1", port);
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        client.send("GET /result?" + query + "&uploadBytes=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        if (client.read_response(false, 5s).status == 200) ++answered;
    }
    return answered;
}

const std::regex dropped_line(R"(⚠️ 控制台输出过慢，已丢弃 (\d+) 份测速报告\n)");

TEST(Console, PipeNobodyReadsHoldsUpNoRequest) {
    ServerProcess server;
    const std::uint16_t port = server.wait_until_ready();
    server.drain_output(50ms);
    const std::size_t start = server.out().size();

    // From here on nobody reads standard output: the pipe fills after a few dozen reports.
    // More results than the queue holds, so some of them must be dropped.
    constexpr int senders = 10, per_sender = 150, reports = senders * per_sender;
    std::vector<std::future<int>> jobs;
    for (int i = 0; i < senders; ++i) {
        jobs.push_back(std::async(std::launch::async, [port] { return send_results(port, per_sender, "ping=1.5"); }));
    }
    int answered = 0;
    for (auto& job : jobs) answered += job.get();
    EXPECT_EQ(answered, reports);

    for (int i = 0; i < 16; ++i) {
        const HttpResponse download = fetch("GET /downloading HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.1", port);
        EXPECT_EQ(download.status, 200) << i;
        EXPECT_EQ(download.body.size(), 240u * 128 * 1024) << i;
    }
    EXPECT_EQ(fetch("GET / HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.1", port).status, 200);

    // Reading the pipe lets the writer go on; the count of lost reports closes the output.
    ASSERT_TRUE(wait_for_output_from(server, start, "份测速报告\n", 20s)) << server.out().substr(start, 2000);
    const std::string output = server.out().substr(start);
    std::smatch match;
    const std::string last_line = lines_of(output).back();
    ASSERT_TRUE(std::regex_match(last_line, match, dropped_line)) << last_line;
    const std::size_t dropped = std::stoul(match[1]);
    const std::size_t written = count_of(output, "╚");
    std::printf("reports sent %d, written %zu, dropped %zu\n", reports, written, dropped);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(written + dropped, static_cast<std::size_t>(reports));
    // Written reports are whole, then the one dropped-count line.
    EXPECT_EQ(lines_of(output).size(), report_shape().size() * written + 1);
    EXPECT_EQ(count_of(output, "控制台输出过慢"), 1u);
    EXPECT_TRUE(server.running());
}

TEST(Console, ReportsOfConcurrentTestsNeverInterleave) {
    ServerProcess server;
    const std::uint16_t port = server.wait_until_ready();
    server.drain_output(50ms);
    const std::size_t start = server.out().size();

    // Each client names itself in its ping text, so a report can be matched to its connection.
    constexpr int clients = 50, per_client = 20;
    std::vector<std::future<std::uint16_t>> jobs;
    for (int c = 0; c < clients; ++c) {
        jobs.push_back(std::async(std::launch::async, [port, c] {
            RawClient client("127.0.0.1", port);
            for (int i = 0; i < per_client; ++i) {
                client.send("GET /result?ping=client" + std::to_string(c) + " HTTP/1.1\r\nHost: x\r\n\r\n");
                if (client.read_response(false, 5s).status != 200) ADD_FAILURE() << "client " << c;
            }
            return client.local_port();
        }));
    }
    std::map<std::string, int> client_of_address;
    for (int c = 0; c < clients; ++c) {
        while (jobs[c].wait_for(0ms) != std::future_status::ready) server.drain_output(10ms);
        client_of_address["127.0.0.1:" + std::to_string(jobs[c].get())] = c;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (count_of(server.out().substr(start), "╝\n\n") < clients * per_client && std::chrono::steady_clock::now() < deadline) {
        server.drain_output(10ms);
    }

    const std::vector<std::string> lines = lines_of(server.out().substr(start));
    const std::vector<std::string> shape = report_shape();
    const std::size_t address_at = row_of("║ IP 地址:"), ping_at = row_of("║ Ping:");
    ASSERT_EQ(lines.size(), shape.size() * clients * per_client);
    static const std::regex address_row(R"(║ IP 地址:   (\S+) *║\n)");
    static const std::regex ping_row(R"(║ Ping:      client(\d+) ms *║\n)");
    std::size_t interleaved = 0;
    for (std::size_t at = 0; at < lines.size(); at += shape.size()) {
        std::smatch address, ping;
        bool whole = true;
        for (std::size_t i = 0; i < shape.size(); ++i) whole = whole && lines[at + i].starts_with(shape[i]);
        whole = whole && std::regex_match(lines[at + address_at], address, address_row) &&
                           std::regex_match(lines[at + ping_at], ping, ping_row) &&
                           client_of_address.count(address[1]) == 1 &&
                           client_of_address[address[1]] == std::stoi(ping[1]);
        if (!whole) ++interleaved;
    }
    std::printf("reports %d, interleaved %zu\n", clients * per_client, interleaved);
    EXPECT_EQ(interleaved, 0u);
}

}  // namespace
