#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/protocol.hpp"
#include "server/app/download.hpp"
#include "server/http/repeated_body.hpp"
#include "server/http/response_write.hpp"

namespace {

namespace net = boost::asio;
namespace http = tachline::http;
using tcp = net::ip::tcp;
using status = boost::beast::http::status;

void rethrow(const std::exception_ptr& e) {
    if (e) std::rethrow_exception(e);
}

// Runs the writer on one end of a loopback connection and returns every byte the other end
// read until the writer's side closed.
std::string wire_of(const std::function<net::awaitable<void>(tcp::socket&)>& write) {
    net::io_context io(1);
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    tcp::socket reader(io);
    reader.connect(acceptor.local_endpoint());
    tcp::socket writer = acceptor.accept();
    // As the server's connections are: small writes go out at once.
    writer.set_option(tcp::no_delay(true));
    std::string wire;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
            co_await write(writer);
            writer.shutdown(tcp::socket::shutdown_send);
        },
        rethrow);
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
            auto buffer = net::dynamic_buffer(wire);
            co_await net::async_read(reader, buffer, net::as_tuple(net::use_awaitable));
        },
        rethrow);
    io.run();
    return wire;
}

// What a repeated block must look like on the wire, built independently of the writer.
std::string expected_repeats(std::string_view block, std::uint64_t repeats, bool chunked, std::string_view size_line) {
    std::string body;
    for (std::uint64_t i = 0; i < repeats; ++i) {
        if (chunked) body.append(size_line);
        body.append(block);
        if (chunked) body.append("\r\n");
    }
    if (chunked) body.append("0\r\n\r\n");
    return body;
}

TEST(ChunkSizeLine, IsTheSizeInLowerCaseHex) {
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {0, "0\r\n"}, {1, "1\r\n"}, {15, "f\r\n"}, {16, "10\r\n"}, {255, "ff\r\n"}, {131072, "20000\r\n"}, {0xabcdef, "abcdef\r\n"},
    };
    for (const auto& [size, line] : cases) EXPECT_EQ(http::chunk_size_line(size), line) << size;
}

struct RepeatCase {
    std::string name;
    /// Static, as a response's block must be.
    std::string_view block;
    std::uint64_t repeats;
    bool chunked;
    std::string size_line;
};

// Both ways of sending, sendfile from the payload file where the system has it and the copy
// from memory, give the same bytes: for zeros (holes in the payload file) and for a block
// with content; for fewer repeats than one run of the file and for several runs.
TEST(RepeatedBlock, SendsTheHeadThenTheBlockAsOftenAsAsked) {
    static const std::string lettered = [] {
        std::string text(1000, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        return text;
    }();
    static const std::string zeros(tachline::protocol::download_block_bytes, '\0');
    const std::vector<RepeatCase> cases = {
        {"zeros chunked", zeros, 40, true, "20000\r\n"},
        {"zeros bare", zeros, 40, false, ""},
        {"letters chunked, past one run", lettered, 5000, true, "3e8\r\n"},
        {"letters bare, past one run", lettered, 5000, false, ""},
        {"one byte chunked", "x", 3, true, "1\r\n"},
        {"no repeat chunked", lettered, 0, true, ""},
        {"no repeat bare", lettered, 0, false, ""},
    };
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = head + expected_repeats(c.block, c.repeats, c.chunked, c.size_line);
        const std::string wire = wire_of([&](tcp::socket& socket) -> net::awaitable<void> {
            EXPECT_FALSE(co_await http::write_repeated_block(socket, head, c.block, c.repeats, c.chunked));
        });
        EXPECT_TRUE(wire == expected) << "sent " << wire.size() << " bytes, expected " << expected.size();
        const std::string copied = wire_of([&](tcp::socket& socket) -> net::awaitable<void> {
            EXPECT_FALSE(co_await http::write_repeated_block_by_copy(socket, head, c.block, c.repeats, c.chunked));
        });
        EXPECT_TRUE(copied == expected) << "copied " << copied.size() << " bytes, expected " << expected.size();
    }
}

http::WriteResult written;
std::string write_one(const http::Response& response, http::Framing framing) {
    return wire_of([&](tcp::socket& socket) -> net::awaitable<void> {
        written = co_await http::write_response(socket, response, framing);
    });
}

std::string body_of(const std::string& wire) { return wire.substr(wire.find("\r\n\r\n") + 4); }

// The download's response: 30 MiB in chunks of the block over HTTP/1.1, bare and then the
// connection's end over HTTP/1.0, the head alone for HEAD.
TEST(WriteResponse, FramesARepeatedBlockByVersion) {
    const http::Response download = tachline::app::serve_download({});
    const std::string block(tachline::protocol::download_block_bytes, '\0');
    const std::string chunk_line = http::chunk_size_line(block.size());

    const std::string chunked = write_one(download, {.version = 11, .keep_alive = true});
    EXPECT_FALSE(written.error);
    EXPECT_FALSE(written.close);
    EXPECT_TRUE(chunked.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                    "Transfer-Encoding: chunked\r\nDate: "));
    EXPECT_TRUE(body_of(chunked) == expected_repeats(block, tachline::protocol::download_blocks, true, chunk_line));

    const std::string bare = write_one(download, {.version = 10, .keep_alive = true});
    EXPECT_TRUE(written.close);
    EXPECT_EQ(bare.find("Connection"), std::string::npos);
    EXPECT_EQ(body_of(bare).size(), tachline::protocol::download_body_bytes);
    EXPECT_EQ(body_of(bare).find_first_not_of('\0'), std::string::npos);

    const std::string head_only = write_one(download, {.version = 11, .keep_alive = false, .head_only = true});
    EXPECT_TRUE(written.close);
    EXPECT_TRUE(head_only.ends_with("\r\n\r\n"));
    EXPECT_NE(head_only.find("Connection: close\r\nTransfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(body_of(head_only), "");
}

TEST(WriteResponse, SendsBytesWithTheirLengthAndNothingForHead) {
    const http::Response text{.status = status::ok, .content_type = "text/plain", .body_kind = http::BodyKind::bytes,
                              .bytes = "hello"};
    const std::string full = write_one(text, {.version = 11, .keep_alive = true});
    EXPECT_FALSE(written.close);
    EXPECT_NE(full.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_EQ(body_of(full), "hello");

    const std::string head = write_one(text, {.version = 11, .keep_alive = false, .head_only = true});
    EXPECT_TRUE(written.close);
    EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_EQ(body_of(head), "");

    const std::string empty = write_one(http::Response{.status = status::not_found}, {.version = 10, .keep_alive = true});
    EXPECT_FALSE(written.close);
    EXPECT_TRUE(empty.starts_with("HTTP/1.0 404 Not Found\r\nConnection: keep-alive\r\nContent-Length: 0\r\n"));
}

// A body larger than the socket takes at once goes on asynchronously, head and all.
TEST(WriteAll, FinishesWhatTheSocketDidNotTakeAtOnce) {
    const std::string head = "head:";
    const std::string big(16 << 20, 'b');
    const std::string wire = wire_of([&](tcp::socket& socket) -> net::awaitable<void> {
        const std::array<net::const_buffer, 2> body{net::buffer(big), net::buffer(std::string_view("end"))};
        EXPECT_FALSE(co_await http::write_all(socket, head, body));
    });
    EXPECT_TRUE(wire == head + big + "end") << wire.size();
}

}  // namespace
