/*
 * Integration tests for the download route: the exact shape of its body over HTTP/1.1 and
 * HTTP/1.0, clients that leave halfway, and downloads running beside uploads. Requests go out as
 * raw text, and the parsed response exposes chunk sizes and trailers, so the framing itself can be
 * compared with the protocol constants. The tests share the ServerSuite fixture, whose server_
 * gives access to the process output.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"
#include "protocol/protocol.hpp"

namespace {

using namespace tachline::testing;

class Download : public ServerSuite {};

constexpr std::size_t body_size = tachline::protocol::download_body_bytes;

// A fatal ASSERT in here returns from this helper only, so the calling test carries on after a
// body of the wrong size.
void expect_full_download(const HttpResponse& response) {
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(response.header("Content-Length").has_value());
    EXPECT_EQ(response.header("Transfer-Encoding"), "chunked");
    for (const char* absent : {"Cache-Control", "ETag", "Last-Modified", "Content-Encoding", "Server"}) {
        EXPECT_FALSE(response.header(absent).has_value()) << absent;
    }
    ASSERT_EQ(response.body.size(), body_size);
    EXPECT_EQ(response.body.find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(response.chunk_sizes, std::vector<std::size_t>(tachline::protocol::download_blocks, tachline::protocol::download_block_bytes));
    EXPECT_EQ(response.trailers, "\r\n");
}

TEST_F(Download, FullBodyIs240ChunksOfZerosAndTheConnectionCarriesOn) {
    RawClient client;
    client.send("GET /downloading?n=0.123 HTTP/1.1\r\nHost: x\r\n\r\n");
    expect_full_download(client.read_response());
    // A second download on the same keep-alive connection, with headers and a body it ignores.
    client.send("GET /downloading HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\nContent-Length: 3\r\n\r\nabc");
    expect_full_download(client.read_response());
    client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 200);
}

// HTTP/1.0 has no chunked coding and no length is announced, so the close is the one sign that the
// body is complete.
TEST_F(Download, Http10BodyIsCloseDelimited) {
    RawClient client;
    client.send("GET /downloading HTTP/1.0\r\n\r\n");
    const HttpResponse response = client.read_response();
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(response.header("Transfer-Encoding").has_value());
    EXPECT_FALSE(response.header("Content-Length").has_value());
    EXPECT_EQ(response.body.size(), body_size);
    EXPECT_EQ(response.body.find_first_not_of('\0'), std::string::npos);
    EXPECT_TRUE(response.closed);
}

TEST_F(Download, ClientClosingAfterAFewChunksLeavesTheServerServing) {
    for (int i = 0; i < 5; ++i) {
        RawClient leaving;
        leaving.send("GET /downloading HTTP/1.1\r\nHost: x\r\n\r\n");
        // Waiting for three blocks makes sure the transfer is under way before the client leaves.
        // Runs 1 and 3 call reset, the others just drop the client.
        ASSERT_TRUE(leaving.read_at_least(3 * tachline::protocol::download_block_bytes));
        if (i % 2) leaving.reset();
    }
    RawClient client("::1");
    client.send("GET /downloading HTTP/1.1\r\nHost: x\r\n\r\n");
    expect_full_download(client.read_response());
    server_->drain_output(50ms);
    // Nothing after the start-up's last line, the results address.
    const std::string& out = server_->out();
    ASSERT_NE(out.rfind("results?key="), std::string::npos) << out;
    // Compares what follows the newline of the last address line. Without that newline, npos + 1
    // wraps to 0 and the whole output is compared, which fails.
    EXPECT_EQ(out.substr(out.find('\n', out.rfind("results?key=")) + 1), "");
}

TEST_F(Download, SixConcurrentDownloadsAndUploadsAllComplete) {
    // The upload jobs share this body by reference, so it has to outlive them; the loop over the
    // futures waits for them all.
    const std::string upload_body(body_size, '\0');
    std::vector<std::future<bool>> jobs;
    for (int i = 0; i < 6; ++i) {
        jobs.push_back(std::async(std::launch::async, [] {
            const HttpResponse response = fetch("GET /downloading HTTP/1.1\r\nHost: x\r\n\r\n");
            return response.body.size() == body_size && response.chunk_sizes.size() == tachline::protocol::download_blocks;
        }));
        jobs.push_back(std::async(std::launch::async, [&upload_body] {
            RawClient client;
            client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        std::to_string(body_size) + "\r\n\r\n");
            client.send(upload_body);
            client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
            // Answers come in request order: the first read takes the one to the POST, the second
            // the one to the GET behind the body.
            return client.read_response().status == 200 && client.read_response().status == 200;
        }));
    }
    for (auto& job : jobs) EXPECT_TRUE(job.get());
}

}  // namespace
