/*
 * Drives a running server over real sockets and checks what an HTTP/1.x client sees on the wire:
 * status, headers, body framing and how the connection ends. Requests are spelled out byte by
 * byte, so malformed, pipelined and half-sent input can be produced exactly. One-shot checks go
 * through fetch; tests about connection state keep a RawClient and send a further request on it,
 * since bytes miscounted in one exchange would spoil the next. The last test also lowers the
 * server process's descriptor limit, and restores it before its closing requests.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include <sys/resource.h>

#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"

namespace {

using namespace tachline::testing;

class Http : public ServerSuite {};

// Matched against the whole header value, so text before or after the date fails. Only the shape
// is checked: a day of 99 would pass.
const std::regex imf_fixdate(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");

TEST_F(Http, ServesIpv4AndIpv6Clients) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        const HttpResponse response = fetch("GET /upload?n=0.5 HTTP/1.1\r\nHost: x\r\n\r\n", host);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Content-Type"), "text/plain");
        EXPECT_EQ(response.header("Content-Length"), "0");
        EXPECT_EQ(response.body, "");
    }
}

TEST_F(Http, AutomaticAnswersCarryOnlyTheLayersOwnHeaders) {
    struct Case {
        std::string request;
        int status;
        // An empty optional here or in content_type means the header must be absent, not merely
        // blank.
        std::optional<std::string> allow;
        std::optional<std::string> content_type;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"POST /downloading HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, "GET,HEAD", std::nullopt, ""},
        {"PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, "POST,GET,HEAD", std::nullopt, ""},
        {"DELETE /upload HTTP/1.1\r\nHost: x\r\n\r\n", 405, "POST,GET,HEAD", std::nullopt, ""},
        {"POST /foo/bar HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, "GET,HEAD", std::nullopt, ""},
        {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 404, std::nullopt, std::nullopt, ""},
        {"GET /%FF HTTP/1.1\r\nHost: x\r\n\r\n", 400, std::nullopt, "text/plain; charset=utf-8",
         "Invalid URL: Invalid UTF-8 in `path`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        RawClient client;
        client.send(c.request);
        const HttpResponse response = client.read_response();
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.header("Allow"), c.allow);
        EXPECT_EQ(response.header("Content-Type"), c.content_type);
        // The length is derived from the expected body: 0 for the empty ones, 36 for the invalid
        // URL text.
        EXPECT_EQ(response.header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header_count("Server"), 0u);
        // Stops the test here when there is no Date, because the next line dereferences it.
        ASSERT_TRUE(response.header("Date").has_value());
        EXPECT_TRUE(std::regex_match(*response.header("Date"), imf_fixdate)) << *response.header("Date");
        // Content-Length and Date are the fixed two. A 405 adds Allow and the 400 adds
        // Content-Type, making three, while the 404 stays at two. Any header not named above
        // breaks the count.
        EXPECT_EQ(response.headers.size(), 2u + (c.allow ? 1 : 0) + (c.content_type ? 1 : 0));
        // The connection stays usable after the router's own answers.
        client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client.read_response().status, 200);
    }
}

TEST_F(Http, HeadSendsTheGetHeadersWithoutABody) {
    RawClient client;
    client.send("HEAD /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    // Passing true marks the answer to a HEAD, whose Content-Length describes the body a GET would
    // get and must not be waited for.
    HttpResponse upload = client.read_response(true);
    EXPECT_EQ(upload.status, 200);
    EXPECT_EQ(upload.header("Content-Type"), "text/plain");
    EXPECT_EQ(upload.header("Content-Length"), "0");

    client.send("HEAD /downloading HTTP/1.1\r\nHost: x\r\n\r\n");
    HttpResponse download = client.read_response(true);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.header("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(download.header("Content-Length").has_value());

    // Nothing of a body may follow: the next answer starts right away.
    client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 200);
    // Bytes left over after the last answer would mean that a body was sent somewhere along the
    // way.
    EXPECT_EQ(client.pending(), "");
}

TEST_F(Http, Http2PrefaceIsClosedWithoutAnswer) {
    RawClient client;
    client.send(std::string_view("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"));
    // Unlike the unsupported version in a GET line, which gets a 400 further down, the preface
    // must see the connection end with no bytes at all.
    EXPECT_TRUE(client.closed_without_data());
}

TEST_F(Http, KeepAliveAndPipelining) {
    RawClient client;
    client.send("GET /upload?n=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 200);
    client.send("GET /upload?n=2 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(client.read_response().closed);
    // Three requests in one segment get three answers in order.
    client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\nPOST /downloading HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 200);
    // The refused POST still carries three body bytes. Were they not consumed, the third request
    // would begin with "abcOPTIONS" and the 404 below would not come.
    EXPECT_EQ(client.read_response().status, 405);
    EXPECT_EQ(client.read_response().status, 404);
}

TEST_F(Http, ConnectionCloseAndHttp10) {
    struct Case {
        std::string request;
        bool closed;
        std::optional<std::string> connection;
    };
    // HTTP/1.0 closes by default and says nothing about it; it stays open only when the client
    // asks, and then the answer confirms that with its own Connection header.
    const std::vector<Case> cases = {
        {"GET /upload HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", true, "close"},
        {"GET /upload HTTP/1.0\r\n\r\n", true, std::nullopt},
        {"GET /upload HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, "keep-alive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        RawClient client;
        client.send(c.request);
        HttpResponse response = client.read_response();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Connection"), c.connection);
        // An expected close gets a generous 5 s to arrive. Staying open can only be shown by
        // waiting, so that case settles for 300 ms.
        EXPECT_EQ(client.closed_without_data(c.closed ? 5s : 300ms), c.closed);
    }
}

TEST_F(Http, MalformedAndOversizedHeadsAreRefusedAndClosed) {
    struct Case {
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET /upload HTTP/1.1\r\nHost x\r\n\r\n", 400},
        {"GET /upload HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"GET /upload HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
        {"GET /upload HTTP/3.0\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        // Keeps the header of 71680 bytes out of the failure message.
        SCOPED_TRACE(c.request.substr(0, 40));
        RawClient client;
        client.send(c.request);
        const HttpResponse response = client.read_response();
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, "");
        EXPECT_TRUE(client.closed_without_data());
    }
}

TEST_F(Http, ExpectContinueGetsTheInterimAnswerBeforeTheBody) {
    RawClient client;
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 100);
    EXPECT_EQ(client.read_response().status, 200);
    // The final 200 arrived before the body was sent, yet the five announced bytes still belong to
    // that request. The server has to drop them, or the next request line would read "helloGET".
    client.send("hello");
    client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 200);
}

TEST_F(Http, UnconsumedBodiesAreSkippedSoTheConnectionStaysInStep) {
    RawClient client;
    const std::string body(200000, 'x');
    client.send("POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(client.read_response().status, 405);
    // Skipping this body means reading past the chunk, the zero-size chunk and the trailer line up
    // to the blank line; stopping earlier would leave bytes in front of the next request.
    client.send("GET /no-such-file.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 404);
    client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 200);
}

TEST_F(Http, ClientVanishingMidResponseLeavesTheServerServing) {
    {
        RawClient leaving;
        leaving.send("GET /downloading HTTP/1.1\r\nHost: x\r\n\r\n");
        // Makes sure the download is well under way, so the reset hits the server in the middle of
        // sending.
        ASSERT_TRUE(leaving.read_at_least(300000));
        leaving.reset();
    }
    {
        RawClient leaving;
        // Only 3 of the 1000000 announced bytes are sent, so this reset hits the server while it
        // is still owed a body.
        leaving.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nabc");
        leaving.reset();
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fetch("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
    EXPECT_EQ(fetch("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n", "::1").status, 200);
}

}  // namespace

namespace {

TEST_F(Http, RunningOutOfDescriptorsPausesAcceptingButNeverStopsIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the undefined-behaviour checker opens a pipe to read memory, so it misreports "
                    "once the server has no descriptors left; the other builds run this test";
#endif
    // Leave the server only a handful of descriptors, so accepting fails with EMFILE.
    rlimit roomy{};
    // With no new limit given, this call only reads the current one, to be restored later.
    ASSERT_EQ(::prlimit(server_->pid(), RLIMIT_NOFILE, nullptr, &roomy), 0);
    // Only the soft limit drops; keeping the hard limit lets it be raised again without
    // privileges.
    const rlimit tight{24, roomy.rlim_max};
    ASSERT_EQ(::prlimit(server_->pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
    {
        std::vector<std::unique_ptr<RawClient>> crowd;
        // Forty connections exceed the limit of 24 whatever the server already has open. The
        // kernel completes the handshakes from the listen queue, so clients can connect without
        // being accepted.
        for (int i = 0; i < 40; ++i) crowd.push_back(std::make_unique<RawClient>());
        for (auto& client : crowd) client->send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
        // Holds the whole crowd open while accepting fails; the clients are then destroyed with
        // the limit still in force.
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_EQ(::prlimit(server_->pid(), RLIMIT_NOFILE, &roomy, nullptr), 0);
    // Within about a second the listener is tried again and new clients are served.
    EXPECT_EQ(fetch("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
    EXPECT_EQ(fetch("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n", "::1").status, 200);
}

}  // namespace
