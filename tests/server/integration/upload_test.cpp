/*
 * Exercises the upload endpoint over raw sockets: it acknowledges with an empty 200 before the
 * body has arrived, then drains that body. Most tests prove the drain by sending another GET on
 * the same connection, which is only understood if the server stopped at exactly the body's last
 * byte. The last test breaks uploads off midway and checks that the server still answers and
 * prints nothing.
 */
#include <gtest/gtest.h>

#include <thread>

#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"
#include "protocol/protocol.hpp"

namespace {

using namespace tachline::testing;

class Upload : public ServerSuite {};

constexpr std::size_t body_size = tachline::protocol::upload_body_bytes;

void expect_acknowledgement(const HttpResponse& response) {
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "text/plain");
    EXPECT_EQ(response.header("Content-Length"), "0");
    EXPECT_EQ(response.body, "");
}

TEST_F(Upload, ProbeIsAnsweredWithAnEmpty200) {
    RawClient client;
    for (int i = 0; i < 11; ++i) {
        client.send("GET /upload?n=0.5 HTTP/1.1\r\nHost: x\r\n\r\n");
        expect_acknowledgement(client.read_response());
    }
    client.send("HEAD /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    expect_acknowledgement(client.read_response(true));
}

TEST_F(Upload, AnswerComesBeforeTheBodyAndTheConnectionCarriesOnAfterIt) {
    RawClient client;
    client.send("POST /upload?n=0.1 HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(body_size) + "\r\n\r\n");
    client.send(std::string(65536, '\0'));
    // Only a sliver of the body has been sent, yet the answer is already there.
    expect_acknowledgement(client.read_response(false, 5s));
    // `body_size` must be above 65536, or this unsigned subtraction wraps round.
    const std::string rest(body_size - 65536, '\0');
    // Fatal on failure: after a short body, the GET below would be taken as upload bytes.
    ASSERT_TRUE(client.send(rest));
    client.send("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    expect_acknowledgement(client.read_response());
    EXPECT_EQ(client.pending(), "");
}

TEST_F(Upload, ChunkedBodyWithTrailersIsDrainedToItsEnd) {
    RawClient client;
    std::string body;
    // Chunk sizes are hexadecimal: 8000 is 32768 bytes, so 40 chunks carry 1310720.
    for (int i = 0; i < 40; ++i) body += "8000\r\n" + std::string(0x8000, 'z') + "\r\n";
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    expect_acknowledgement(client.read_response());
    // The body ends at the blank line after X-Sum, not at the zero chunk; stopping early would
    // leave the trailer in front of the GET.
    client.send(body + "0\r\nX-Sum: 42\r\n\r\nGET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    expect_acknowledgement(client.read_response());
}

TEST_F(Upload, ExpectContinueUploadGetsInterimAnswerThenTheAcknowledgement) {
    RawClient client;
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 100);
    expect_acknowledgement(client.read_response());
    client.send(std::string(1048576, '\0') + "GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    expect_acknowledgement(client.read_response());
}

TEST_F(Upload, AbortedUploadChangesNothing) {
    {
        RawClient aborting;
        aborting.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n" + std::string(500000, '\0'));
        expect_acknowledgement(aborting.read_response());
        aborting.reset();
    }
    {
        RawClient aborting;
        // The chunk announces 0x100 (256) bytes, but three follow before the client goes out of
        // scope.
        aborting.send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n100\r\nabc");
    }
    std::this_thread::sleep_for(100ms);
    expect_acknowledgement(fetch("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n"));
    server_->drain_output(50ms);
    // Nothing after the start-up's last line, the results page.
    const std::string& out = server_->out();
    // Without the marker, both searches give npos, and npos + 1 is 0, so the whole output is
    // compared.
    EXPECT_EQ(out.substr(out.find('\n', out.rfind("results?key=")) + 1), "");
    EXPECT_EQ(server_->err(), "");
}

}  // namespace
