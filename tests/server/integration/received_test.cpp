// What the server received of upload bodies, per test or client address, as GET /received tells it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"

namespace {

using namespace tachline::testing;
using json = nlohmann::json;

class Received : public ServerSuite {};

/// GET /received with the query's extra keys (the page's `&id=...`), as the server answers.
HttpResponse ask(const std::string& host = "127.0.0.1", const std::string& extra = "") {
    return fetch("GET /received?n=0.3" + extra + " HTTP/1.1\r\nHost: x\r\n\r\n", host);
}

json received(const std::string& host = "127.0.0.1", const std::string& extra = "") {
    const HttpResponse response = ask(host, extra);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    return json::parse(response.body);
}

std::uint64_t count_now(const std::string& host = "127.0.0.1", const std::string& extra = "") {
    return received(host, extra)["bytes"][0].get<std::uint64_t>();
}

/// Polls until the count reaches `want`; returns the last count seen.
std::uint64_t wait_for_count(std::uint64_t want, const std::string& host = "127.0.0.1", const std::string& extra = "") {
    std::uint64_t seen = 0;
    for (int i = 0; i < 200 && (seen = count_now(host, extra)) < want; ++i) std::this_thread::sleep_for(25ms);
    return seen;
}

TEST_F(Received, BodiesOfEveryFramingCountTheirPayloadOnly) {
    const std::uint64_t before = count_now();
    RawClient client;
    client.send("POST /upload?n=0.1 HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + std::string(1048576, '\0'));
    ASSERT_EQ(client.read_response().status, 200);
    std::string chunked;
    for (int i = 0; i < 40; ++i) chunked += "8000\r\n" + std::string(0x8000, 'z') + "\r\n";
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n");
    ASSERT_EQ(client.read_response().status, 200);
    // The next request is read only once both bodies have been drained.
    client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(client.read_response().status, 200);
    const json j = received();
    EXPECT_EQ(j["step_ms"], 100);
    EXPECT_EQ(j["bytes"][0].get<std::uint64_t>() - before, 1048576u + 40u * 0x8000u);
    // Probes and other requests count nothing.
    fetch("GET /upload?n=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde");
    EXPECT_EQ(count_now() - before, 1048576u + 40u * 0x8000u);
}

TEST_F(Received, AnUnfinishedBodyCountsWhatHasArrivedAsItArrives) {
    const std::uint64_t before = count_now();
    RawClient client;
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 31457280\r\n\r\n" + std::string(2000000, '\0'));
    ASSERT_EQ(client.read_response().status, 200);
    EXPECT_EQ(wait_for_count(before + 2000000) - before, 2000000u);
    client.reset();
}

TEST_F(Received, EachAddressHasItsOwnCount) {
    const std::uint64_t v4 = count_now();
    const std::uint64_t v6 = count_now("::1");
    RawClient client("::1");
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, '\0'));
    ASSERT_EQ(client.read_response().status, 200);
    EXPECT_EQ(wait_for_count(v6 + 300000, "::1") - v6, 300000u);
    EXPECT_EQ(count_now(), v4);
}

TEST_F(Received, TheHistoryShowsTheCountAsItWasStepsBefore) {
    const std::uint64_t before = count_now();
    RawClient client;
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, '\0'));
    ASSERT_EQ(client.read_response().status, 200);
    ASSERT_EQ(wait_for_count(before + 1000), before + 1000);
    std::this_thread::sleep_for(450ms);
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n" + std::string(500, '\0'));
    ASSERT_EQ(client.read_response().status, 200);
    ASSERT_EQ(wait_for_count(before + 1500), before + 1500);
    const json j = received();
    const std::vector<std::uint64_t> counts = j["bytes"].get<std::vector<std::uint64_t>>();
    ASSERT_GE(counts.size(), 4u);
    EXPECT_EQ(counts[0], before + 1500);
    // Going back, the count never grows and passes through the state between the two
    // bodies, which lasted at least four steps.
    int between = 0;
    for (std::size_t k = 1; k < counts.size(); ++k) {
        EXPECT_LE(counts[k], counts[k - 1]) << k;
        between += counts[k] == before + 1000;
    }
    EXPECT_GE(between, 3);
}

// Two tests behind one address (a NAT, a shared host): each page names its test in its
// uploads and reads its own count; the second moves neither the first's count nor the
// address's count of uploads that name no test.
TEST_F(Received, EachTestBehindOneAddressHasItsOwnCount) {
    const std::uint64_t unnamed = count_now();
    RawClient first;
    RawClient second;
    first.send("POST /upload?n=0.41&id=first7 HTTP/1.1\r\nHost: x\r\nContent-Length: 31457280\r\n\r\n" +
               std::string(700000, '\0'));
    ASSERT_EQ(first.read_response().status, 200);
    ASSERT_EQ(wait_for_count(700000, "127.0.0.1", "&id=first7"), 700000u);
    second.send("POST /upload?n=0.97&id=second8 HTTP/1.1\r\nHost: x\r\nContent-Length: 31457280\r\n\r\n" +
                std::string(2000000, '\0'));
    ASSERT_EQ(second.read_response().status, 200);
    first.send(std::string(300000, '\0'));
    ASSERT_EQ(wait_for_count(2000000, "127.0.0.1", "&id=second8"), 2000000u);
    ASSERT_EQ(wait_for_count(1000000, "127.0.0.1", "&id=first7"), 1000000u);
    // Once both counts have been seen complete, neither holds the other's bytes.
    const json j = received("127.0.0.1", "&id=first7");
    EXPECT_EQ(j["bytes"][0], 1000000u);
    EXPECT_EQ(j["bytes"].back(), 0u);
    EXPECT_EQ(count_now("127.0.0.1", "&id=second8"), 2000000u);
    EXPECT_EQ(count_now(), unnamed);
    first.reset();
    second.reset();
}

TEST_F(Received, ATestWithoutACountIsAnsweredSoAndAMalformedIdIsRefused) {
    const std::uint64_t unnamed = count_now();
    // Nothing counted for the test, as when the server's table turned it away: the page
    // keeps its own figure.
    EXPECT_EQ(ask("127.0.0.1", "&id=nevercounted").status, 404);
    EXPECT_EQ(ask("127.0.0.1", "&id=bad%20id").status, 400);
    // An upload naming a malformed test is still received whole, and counted nowhere.
    RawClient client;
    client.send("POST /upload?n=0.2&id=bad%2Fid HTTP/1.1\r\nHost: x\r\nContent-Length: 50000\r\n\r\n" +
                std::string(50000, '\0'));
    ASSERT_EQ(client.read_response().status, 200);
    client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(client.read_response().status, 200);
    EXPECT_EQ(count_now(), unnamed);
    EXPECT_EQ(ask("127.0.0.1", "&id=bad%2Fid").status, 400);
}

TEST_F(Received, OnlyGetIsAnswered) {
    const HttpResponse response = fetch("POST /received HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(response.status, 405);
}

}  // namespace
