#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"

namespace {

using namespace tachline::testing;

class ProbeSocket : public ServerSuite {};

// The key and accept value of the WebSocket protocol's own example handshake.
constexpr std::string_view key = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

/// An upgrade request to the path; key_fields are its key's field lines, each ending in CRLF.
std::string upgrade_request(std::string_view path,
                            const std::string& key_fields = "Sec-WebSocket-Key: " + std::string(key) + "\r\n") {
    return "GET " + std::string(path) +
           " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n" +
           key_fields + "\r\n";
}

/// One frame as a client sends it: final, masked, with a payload shorter than 126 bytes.
std::string client_frame(std::uint8_t opcode, std::string_view payload) {
    const std::uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    frame += static_cast<char>(0x80 | payload.size());
    for (std::uint8_t m : mask) frame += static_cast<char>(m);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

/// A frame as the server sent it.
struct Frame {
    std::uint8_t opcode = 0;
    std::string payload;
};

/// A WebSocket client over a plain socket, frame by frame, from a chosen loopback address.
class Session {
public:
    explicit Session(const char* source = "127.0.0.1") : fd_(connect_from(source)) {
        if (fd_ < 0) ADD_FAILURE() << "connect from " << source;
    }
    ~Session() { ::close(fd_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }

    /// The answer's head up to its blank line; what came after it stays pending.
    std::string read_head() {
        while (in_.find("\r\n\r\n") == std::string::npos) {
            if (!fill()) return in_;
        }
        const std::size_t end = in_.find("\r\n\r\n") + 4;
        std::string head = in_.substr(0, end);
        in_.erase(0, end);
        return head;
    }

    /// The next frame, or none when the connection ends first.
    std::optional<Frame> read_frame() {
        while (in_.size() < 2 || in_.size() < 2 + payload_size()) {
            if (!fill()) return std::nullopt;
        }
        Frame frame{static_cast<std::uint8_t>(static_cast<std::uint8_t>(in_[0]) & 0x0f), in_.substr(2, payload_size())};
        in_.erase(0, 2 + payload_size());
        return frame;
    }

    /// Whether the server ends the connection, reading and dropping whatever comes first.
    bool closed() {
        while (fill()) in_.clear();
        return eof_;
    }

    /// Handshake at the path; true when answered 101 with the right accept value.
    bool open(std::string_view path = "/latency") {
        if (!send(upgrade_request(path))) return false;
        const std::string head = read_head();
        // The handshake's Server field names the program, not the library it is built on.
        return head.starts_with("HTTP/1.1 101 ") && head.find("\r\nSec-WebSocket-Accept: " + std::string(accept) + "\r\n") != std::string::npos &&
               head.find("\r\nServer: tachline\r\n") != std::string::npos;
    }

private:
    // Only the short form: the server's replies here are all under 126 bytes.
    std::size_t payload_size() const { return static_cast<std::uint8_t>(in_[1]) & 0x7f; }

    bool fill() {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1) return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            eof_ = n == 0 || errno == ECONNRESET;
            return false;
        }
        in_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::string in_;
    bool eof_ = false;
};

std::uint16_t close_code(const Frame& frame) {
    if (frame.payload.size() < 2) return 0;
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame.payload[0]) << 8 | static_cast<std::uint8_t>(frame.payload[1]));
}

TEST_F(ProbeSocket, EchoesEachMessageInItsOwnKind) {
    Session session;
    ASSERT_TRUE(session.open());
    struct Case {
        std::uint8_t opcode;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {0x1, "1"}, {0x1, "probe 2 at 12.5 s"}, {0x2, std::string("\0\xff\x01", 3)}, {0x1, std::string(64, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        ASSERT_TRUE(session.send(client_frame(c.opcode, c.payload)));
        const std::optional<Frame> echo = session.read_frame();
        ASSERT_TRUE(echo.has_value());
        EXPECT_EQ(echo->opcode, c.opcode);
        EXPECT_EQ(echo->payload, c.payload);
    }
    // A ping between probes is answered with a pong of the same payload.
    ASSERT_TRUE(session.send(client_frame(0x9, "p")));
    const std::optional<Frame> pong = session.read_frame();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->opcode, 0xa);
    EXPECT_EQ(pong->payload, "p");
}

TEST_F(ProbeSocket, AMessageOverTheLimitOrAnEmptyOneClosesTheSession) {
    struct Case {
        std::string payload;
        std::uint16_t code;
    };
    // 1009: message too big; 1008: a message the endpoint does not take.
    for (const Case& c : std::vector<Case>{{std::string(65, 'x'), 1009}, {"", 1008}}) {
        SCOPED_TRACE(c.payload.size());
        Session session;
        ASSERT_TRUE(session.open());
        ASSERT_TRUE(session.send(client_frame(0x1, c.payload)));
        const std::optional<Frame> answer = session.read_frame();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->opcode, 0x8);
        EXPECT_EQ(close_code(*answer), c.code);
        // The client answers the close as the protocol asks; the server then ends the connection.
        session.send(client_frame(0x8, answer->payload));
        EXPECT_TRUE(session.closed());
    }
}

TEST_F(ProbeSocket, BytesSentBeforeTheHandshakeIsAnsweredAreRefused) {
    Session session;
    ASSERT_TRUE(session.send(upgrade_request("/latency") + client_frame(0x1, "early")));
    EXPECT_TRUE(session.read_head().starts_with("HTTP/1.1 400 "));
    EXPECT_TRUE(session.closed());
}

TEST_F(ProbeSocket, OnlyAKeyOfSixteenBytesInBase64OpensASession) {
    struct Case {
        std::string key_fields;
        bool opens;
    };
    const std::string field = "Sec-WebSocket-Key:";
    const std::vector<Case> cases = {
        // Whitespace around a field's value is no part of it.
        {field + " \t" + std::string(key) + "\t \r\n", true},
        {field + "abc\r\n", false},
        {field + "\r\n", false},
        {field + " " + std::string(24, '!') + "\r\n", false},
        {field + " dGhlIHNhbXBsZSBub25jZR==\r\n", false},
        {field + " " + std::string(key) + "\r\n" + field + " " + std::string(key) + "\r\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key_fields);
        Session session;
        ASSERT_TRUE(session.send(upgrade_request("/latency", c.key_fields)));
        const std::string head = session.read_head();
        if (c.opens) {
            EXPECT_TRUE(head.starts_with("HTTP/1.1 101 ")) << head;
            EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: " + std::string(accept) + "\r\n"), std::string::npos) << head;
            ASSERT_TRUE(session.send(client_frame(0x1, "ping")));
            const std::optional<Frame> echo = session.read_frame();
            ASSERT_TRUE(echo.has_value());
            EXPECT_EQ(echo->payload, "ping");
        } else {
            EXPECT_TRUE(head.starts_with("HTTP/1.1 400 ")) << head;
            EXPECT_EQ(head.find("Sec-WebSocket-Accept"), std::string::npos) << head;
            EXPECT_TRUE(session.closed());
        }
    }
}

TEST_F(ProbeSocket, OtherRequestsAreAnsweredAsWithoutTheEndpoint) {
    // A plain GET of the path finds no file, as before; an upgrade elsewhere is an ordinary request.
    const HttpResponse plain = fetch("GET /latency HTTP/1.1\r\nHost: x\r\n\r\n");
    const HttpResponse unknown = fetch("GET /latency-not-here HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(plain.status, 404);
    EXPECT_EQ(plain.body, unknown.body);
    EXPECT_EQ(plain.headers.size(), unknown.headers.size());
    const HttpResponse post = fetch("POST /latency HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(post.status, 405);
    const HttpResponse probe = fetch(upgrade_request("/upload"));
    EXPECT_EQ(probe.status, 200);
    EXPECT_EQ(probe.header("Content-Length"), "0");
}

// Last: it fills one address's share of connections with sessions and gives them back.
TEST_F(ProbeSocket, SessionsCountAgainstTheConnectionsOfTheirAddress) {
    std::vector<std::unique_ptr<Session>> held;
    for (int i = 0; i < 256; ++i) {
        held.push_back(std::make_unique<Session>("127.0.0.3"));
        ASSERT_TRUE(held.back()->open()) << "session " << i + 1;
    }
    Session one_more("127.0.0.3");
    EXPECT_FALSE(one_more.open());
    Session elsewhere("127.0.0.4");
    EXPECT_TRUE(elsewhere.open());
    held.clear();
}

}  // namespace
