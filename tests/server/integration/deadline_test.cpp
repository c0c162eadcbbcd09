/*
 * Integration tests that time how long the server keeps a connection that is silent, trickling,
 * idle, stalled or endlessly sending, and check that transfers which keep moving are left alone.
 * The Deadlines tests run against limits of a few seconds, while the last suite waits out a full
 * minute. A timing test brings a RawClient into one state and then compares the elapsed seconds
 * with a window: the lower bound catches a close that comes too early, the upper one a close that
 * comes late or not at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"
#include "harness/test_build_fixture.hpp"
#include "protocol/protocol.hpp"

namespace {

using namespace tachline::testing;
using Clock = std::chrono::steady_clock;

// These two restate the server's limits for the sleeps below and do not set them. The windows in
// the tests are separate literals, so a changed limit has to be carried into both.
constexpr auto transfer_deadline = 3s;
constexpr auto keep_alive_deadline = 3750ms;

class Deadlines : public TestBuildSuite {};

/// Seconds from start until the server ends the connection, reading whatever it sends.
double seconds_until_closed(RawClient& client, Clock::time_point start, std::chrono::seconds limit = 10s) {
    // The returned flag is ignored. If the connection outlives the limit, the result is about 10
    // s, above the bounds of 5.0 and 6.5 in the callers. The one-minute test has already waited 55
    // s by then, so it would get about 65, above its 63.
    client.closed_without_data(limit);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Whether the server has closed the connection within the time.
bool closed_within(int fd, std::chrono::milliseconds time) {
    pollfd ready{fd, POLLIN, 0};
    // A timeout (0) and a poll error (-1) both count as still open.
    if (::poll(&ready, 1, static_cast<int>(time.count())) != 1) return false;
    char byte;
    // Peeking leaves a waiting byte in the queue for a later read. Zero is an orderly end and a
    // negative result a reset, so both mean closed, while readable data does not.
    return ::recv(fd, &byte, 1, MSG_PEEK) <= 0;
}

TEST_F(Deadlines, SilentConnectionIsClosedAfterTheFirstByteDeadline) {
    // Taken before the connect, so the measured time cannot come out shorter than the server's own
    // wait.
    const auto start = Clock::now();
    RawClient client;
    const double closed = seconds_until_closed(client, start);
    EXPECT_GE(closed, 2.5);
    EXPECT_LT(closed, 5.0);
}

TEST_F(Deadlines, HeadTrickledByteByByteIsCutOffAfterItsDeadline) {
    RawClient client;
    const auto start = Clock::now();
    const std::string head = "GET /upload HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(200, 'a');
    bool closed = false;
    // The head is 239 bytes, so at one byte per 500 ms it would take about two minutes. The cut
    // must come within 5 s, after some ten bytes: steady progress does not renew the limit for a
    // head.
    for (std::size_t i = 0; i < head.size() && !closed; ++i) {
        if (!client.send(head.substr(i, 1))) break;
        closed = closed_within(client.fd(), 500ms);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(closed);
    EXPECT_GE(elapsed, 2.5);
    EXPECT_LT(elapsed, 5.0);
}

TEST_F(Deadlines, IdleKeepAliveConnectionIsClosedAfterItsDeadline) {
    RawClient client;
    client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(client.read_response().status, 200);
    // The clock starts once the answer has been read, slightly after the server's may have
    // started. The lower bound of 3.5 s leaves 250 ms for that below the 3.75 s limit.
    const double closed = seconds_until_closed(client, Clock::now());
    EXPECT_GE(closed, 3.5);
    EXPECT_LT(closed, 6.5);
}

TEST_F(Deadlines, StalledUploadEndsItsConnection) {
    RawClient client;
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n");
    // The answer comes before the body, so what stalls afterwards is the rest of the body: 65536
    // bytes are sent of the 1000000000 announced.
    ASSERT_EQ(client.read_response().status, 200);
    client.send(std::string(65536, 'u'));
    const double closed = seconds_until_closed(client, Clock::now());
    EXPECT_GE(closed, 2.5);
    EXPECT_LT(closed, 5.0);
}

TEST_F(Deadlines, DownloadTheClientStopsReadingEndsItsConnection) {
    RawClient client;
    // A small receive buffer fills quickly once the client stops reading, and that is what holds
    // up the server's sending.
    const int small = 65536;
    ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    client.send("GET /downloading HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(transfer_deadline * 2);
    // Whatever was queued before the close is still read; the rest never comes.
    const auto start = Clock::now();
    EXPECT_FALSE(client.read_at_least(tachline::protocol::download_body_bytes, 5s));
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_LT(client.pending().size(), tachline::protocol::download_body_bytes);
}

TEST_F(Deadlines, InputThatNeverStopsAfterTheLastAnswerIsCutOffAtTheTotalLingerTime) {
    RawClient client;
    client.send("GET /upload HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const HttpResponse answer = client.read_response();
    ASSERT_EQ(answer.status, 200);
    // The server has closed its sending side; it goes on reading until the total linger
    // time, 1.5 s here, and then closes, however much is still coming.
    const auto start = Clock::now();
    const std::string block(64 * 1024, 'u');
    std::uint64_t sent = 0;
    // The loop ends when a send fails after the server's close. The 10 s cap keeps the test finite
    // and lands above the upper bound of 4.0.
    while (Clock::now() - start < 10s && client.send(block)) {
        sent += block.size();
        std::this_thread::sleep_for(2ms);
    }
    const double cut = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("input cut off after %.2f s and %llu MiB\n", cut, static_cast<unsigned long long>(sent >> 20));
    EXPECT_GE(cut, 1.2);
    EXPECT_LT(cut, 4.0);
}

TEST_F(Deadlines, LiveTransfersOutlastEveryDeadline) {
    if (const char* emulator = std::getenv("TACHLINE_EMULATOR"); emulator != nullptr && *emulator != '\0') {
        GTEST_SKIP() << emulator << " fills only 4 bytes of getsockopt(TCP_INFO), so the server under it cannot see "
                     << "how far a slow client has taken a download";
    }
    std::thread upload([] {
        RawClient client;
        client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 8192\r\n\r\n");
        EXPECT_EQ(client.read_response().status, 200);
        // Eight pieces of 1024 bytes make up the announced 8192. The body takes 8 s, well over the
        // transfer limit, but no pause is longer than about 1 s. The GET that follows is answered
        // only if the body was consumed to its exact end.
        for (int second = 0; second < 8; ++second) {
            std::this_thread::sleep_for(1s);
            EXPECT_TRUE(client.send(std::string(1024, 'u')));
        }
        client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client.read_response().status, 200);
    });
    std::thread download([] {
        RawClient client;
        const int small = 65536;
        ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        client.send("GET /downloading HTTP/1.1\r\nHost: x\r\n\r\n");
        // The client takes up to 65536 more bytes every 2 s, under the 3 s limit, and reads the
        // rest at full speed after 8 s.
        for (std::size_t step = 1; step <= 4; ++step) {
            std::this_thread::sleep_for(2s);
            EXPECT_TRUE(client.read_at_least(step * 65536));
        }
        const HttpResponse response = client.read_response();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body.size(), tachline::protocol::download_body_bytes);
    });
    RawClient keep_alive;
    for (int i = 0; i < 4; ++i) {
        keep_alive.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(keep_alive.read_response().status, 200);
        // Each pause is 2.75 s, below the limit of 3.75 s, but the four add up to 11 s, so the
        // connection lasts only if a request renews its idle time.
        std::this_thread::sleep_for(keep_alive_deadline - 1s);
    }
    upload.join();
    download.join();
    EXPECT_FALSE(server_->wait_exit(0ms).has_value());
}

class RealDeadlines : public ServerSuite {};

TEST_F(RealDeadlines, SilentConnectionIsClosedOneMinuteAfterItWasAccepted) {
    const auto start = Clock::now();
    RawClient silent;
    RawClient working;
    working.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(working.read_response().status, 200);
    EXPECT_FALSE(silent.closed_without_data(55s));
    const double closed = seconds_until_closed(silent, start);
    EXPECT_GE(closed, 59.5);
    EXPECT_LT(closed, 63.0);
}

}  // namespace
