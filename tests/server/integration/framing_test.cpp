/*
 * Integration tests for where one request ends and the next begins, and for how the server ends a
 * connection without losing its last answer. They write raw bytes that an ordinary HTTP client
 * would not produce, such as an unfinished chunk line, conflicting headers or requests pipelined
 * behind a closing one. The answers are then read back, often followed by a check that the
 * connection closes with no further data. Some tests also look at the server process through
 * server_: its memory use and its printed output.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/socket.h>

#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"
#include "protocol/protocol.hpp"

namespace {

using namespace tachline::testing;

class Framing : public ServerSuite {};

/// Resident memory of a process in KiB, from its status file.
std::size_t resident_kib(pid_t pid) {
    // The value follows the six characters of "VmRSS:"; stoul skips the blanks before the number
    // and stops at the unit behind it. The result is 0 if the file or the line is not there.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    }
    return 0;
}

TEST_F(Framing, EndlessChunkLineIsRefusedWithinABoundWhileOthersAreServed) {
    const std::size_t baseline_kib = resident_kib(server_->pid());
    RawClient attacker;
    // "1;" opens a chunk-size line with an extension, and no line end ever follows. The 200 is
    // sent before the body, so the refusal arrives later as a second response.
    ASSERT_TRUE(attacker.send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;"));
    EXPECT_EQ(attacker.read_response().status, 200);

    // The line goes on for 64 MiB unless the server ends the connection first.
    std::atomic<std::size_t> peak_kib = 0;
    // Sending on a thread of its own lets the fetch below run while the line is still growing.
    std::thread line([&] {
        const std::string block(1 << 20, 'a');
        for (int i = 0; i < 64; ++i) {
            // Once the server has closed, a send would raise SIGPIPE and kill the test process;
            // MSG_NOSIGNAL turns that into an error that ends the loop.
            if (::send(attacker.fd(), block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
            peak_kib = std::max<std::size_t>(peak_kib, resident_kib(server_->pid()));
        }
    });
    EXPECT_EQ(fetch("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
    line.join();
    const HttpResponse refusal = attacker.read_response();
    EXPECT_EQ(refusal.status, 400);
    EXPECT_TRUE(refusal.closed);
    // One more sample, because the loop takes none if its first send already fails.
    peak_kib = std::max<std::size_t>(peak_kib, resident_kib(server_->pid()));
    std::printf("server resident memory at most %zu KiB under the endless chunk line, %zu KiB before it\n",
                peak_kib.load(), baseline_kib);
    // Up to 64 MiB are sent, so growth below 8 MiB shows that the line is not being stored.
    EXPECT_LT(peak_kib - baseline_kib, 8u * 1024);
    // A sanitizer build starts above the bound: there only the growth tells.
    if (baseline_kib < 16 * 1024) {
        EXPECT_LT(peak_kib, 32u * 1024);
    }
    EXPECT_EQ(fetch("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
}

TEST_F(Framing, AmbiguousFramingIsRefusedAndEndsTheConnection) {
    // Placed behind a refused head. If the server went on to read it as a request, a result report
    // would appear in its output, which is searched at the end.
    const std::string smuggled = "GET /result?downloadBytes=9 HTTP/1.1\r\nHost: x\r\n\r\n";
    // The first three carry a transfer coding other than plain chunked, the last two have no Host
    // or two of them.
    const std::vector<std::string> requests = {
        "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled,
        "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + smuggled,
        "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled,
        "GET /upload HTTP/1.1\r\n\r\n",
        "GET /upload HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        RawClient client;
        client.send(request);
        const HttpResponse response = client.read_response();
        EXPECT_EQ(response.status, 400);
        EXPECT_TRUE(client.closed_without_data(3s));
    }
    server_->drain_output(200ms);
    EXPECT_EQ(server_->out().find("downloadBytes"), std::string::npos);
    EXPECT_EQ(server_->out().find("Download"), std::string::npos) << server_->out();
}

TEST_F(Framing, AbsoluteFormTargetsAreRoutedByTheirPath) {
    struct Case {
        std::string target;
        std::string content_type;
    };
    // The scheme may be in capitals, and a target without a path, even with a query right after
    // the host, gets the HTML page.
    for (const Case& c : std::vector<Case>{{"http://127.0.0.1:3000/upload?n=1", "text/plain"},
                                           {"HTTP://x/upload", "text/plain"},
                                           {"http://127.0.0.1:3000", "text/html"},
                                           {"http://x?y", "text/html"}}) {
        SCOPED_TRACE(c.target);
        const HttpResponse response = fetch("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Content-Type"), c.content_type);
    }
}

// The client asks for keep-alive, but Transfer-Encoding in an HTTP/1.0 request still makes the
// server close.
TEST_F(Framing, Http10WithTransferEncodingClosesAfterTheAnswer) {
    RawClient client;
    client.send("POST /upload HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    const HttpResponse response = client.read_response();
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(client.closed_without_data(2s));
}

// The body ends with the close, so a keep-alive header would promise a connection that cannot go
// on.
TEST_F(Framing, Http10DownloadNeverAnnouncesKeepAlive) {
    RawClient client;
    client.send("GET /downloading HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const HttpResponse response = client.read_response();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Connection"), std::nullopt);
    EXPECT_EQ(response.body.size(), tachline::protocol::download_body_bytes);
    EXPECT_TRUE(response.closed);
}

TEST_F(Framing, ContinueIsSentOnlyForAcceptedRequests) {
    RawClient refused;
    refused.send("POST /downloading HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n");
    // This is the first response on the connection, so a status of 405 also shows that no interim
    // 100 went out before it.
    const HttpResponse answer = refused.read_response();
    EXPECT_EQ(answer.status, 405);
    EXPECT_EQ(answer.header("Allow"), "GET,HEAD");
    EXPECT_TRUE(refused.closed_without_data(3s));

    RawClient accepted;
    accepted.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(accepted.read_response().status, 100);
    accepted.send("0123456789");
    EXPECT_EQ(accepted.read_response().status, 200);
}

TEST_F(Framing, ResponseBeforeAClosingConnectionSurvivesThePipelinedRest) {
    // The download is still in the server's send queue when its connection closes: closed
    // with unread input at once, the reset would throw the queued rest away.
    struct Case {
        std::string target;
        std::size_t body_size;
    };
    for (const Case& c : std::vector<Case>{{"/upload?n=1", 0}, {"/downloading", tachline::protocol::download_body_bytes}}) {
        std::string burst = "GET " + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        while (burst.size() < 256 * 1024) burst += "GET /upload HTTP/1.1\r\nHost: x\r\n\r\n";
        // Whether unread input is waiting at the moment of the close depends on timing, hence
        // several runs.
        for (int run = 0; run < 5; ++run) {
            SCOPED_TRACE(c.target + " run " + std::to_string(run));
            RawClient client;
            client.send(burst);
            const HttpResponse response = client.read_response();
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.header("Connection"), "close");
            EXPECT_EQ(response.body.size(), c.body_size);
            EXPECT_TRUE(client.closed_without_data(5s));
        }
    }
}

TEST_F(Framing, AnswersBeforeACloseArriveWholeWhileTheClientSendsOnPastAMebibyte) {
    // Input behind the last answer goes on past a mebibyte, from a thread of its own while
    // the answers are read, as a browser goes on sending an upload body after an early answer.
    const std::size_t script_size = std::filesystem::file_size(TACHLINE_WEB_DIR "/assets/js/app-2.5.4.js");
    // Left without the blank line that ends a head, so a case can append either that or a
    // Connection header first.
    const std::string script = "GET /assets/js/app-2.5.4.js HTTP/1.1\r\nHost: x\r\n";
    std::string pipelined;
    while (pipelined.size() < 1'700'000) pipelined += "GET /upload HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Answer {
        int status;
        std::size_t body_size;
    };
    struct Case {
        std::string name;
        std::string head;
        std::string rest;
        std::vector<Answer> answers;
    };
    // Each case sends its head, then the rest from a thread, and lists the answers expected in
    // order. In the second, 30 << 20 is 31457280, the announced Content-Length, so the whole body
    // arrives after the refusal.
    const std::vector<Case> cases = {
        {"pipelined burst", script + "\r\n" + script + "Connection: close\r\n\r\n", pipelined,
         {{200, script_size}, {200, script_size}}},
        // Refused before its body is read, the body comes all the same, as curl sends it once
        // it has waited for the interim answer long enough.
        {"early answer", "POST /downloading HTTP/1.1\r\nHost: x\r\nContent-Length: 31457280\r\nExpect: 100-continue\r\n\r\n",
         std::string(30 << 20, 'u'), {{405, 0}}},
    };
    for (const Case& c : cases) {
        for (int run = 0; run < 8; ++run) {
            SCOPED_TRACE(c.name + " run " + std::to_string(run));
            RawClient client;
            ASSERT_TRUE(client.send(c.head));
            std::atomic<bool> sent_all = false;
            // Shutting down only the sending side tells the server that the input has ended, while
            // answers can still be read.
            std::thread sender([&] {
                sent_all = client.send(c.rest);
                ::shutdown(client.fd(), SHUT_WR);
            });
            for (std::size_t i = 0; i < c.answers.size(); ++i) {
                // A lost connection makes the read throw. The exception has to be caught here,
                // because leaving the scope with the sender still joinable would terminate the
                // test program.
                try {
                    const HttpResponse response = client.read_response();
                    EXPECT_EQ(response.status, c.answers[i].status) << "answer " << i;
                    EXPECT_EQ(response.body.size(), c.answers[i].body_size) << "answer " << i;
                    if (i + 1 == c.answers.size()) {
                        EXPECT_EQ(response.header("Connection"), "close");
                    }
                } catch (const std::exception& lost) {
                    ADD_FAILURE() << "answer " << i << ": " << lost.what();
                    break;
                }
            }
            // Joining first makes the value of sent_all final and keeps the client alive for as
            // long as the thread uses it.
            sender.join();
            // Read and thrown away to its end, the input never meets a reset.
            EXPECT_TRUE(sent_all);
            EXPECT_TRUE(client.closed_without_data(5s));
        }
    }
}

}  // namespace
