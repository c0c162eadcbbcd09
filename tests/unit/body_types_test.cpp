#include <gtest/gtest.h>

#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "http/discard_body.hpp"
#include "http/download.hpp"

namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;

// Collects what the serializer would put on the wire.
std::string serialize(bhttp::response<tachline::http::zero_body>& message) {
    bhttp::response_serializer<tachline::http::zero_body> serializer(message);
    std::string wire;
    beast::error_code ec;
    while (!serializer.is_done()) {
        serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
            std::size_t n = 0;
            for (auto b : beast::buffers_range_ref(buffers)) {
                wire.append(static_cast<const char*>(b.data()), b.size());
                n += b.size();
            }
            serializer.consume(n);
        });
        EXPECT_FALSE(ec) << ec.message();
        if (ec) break;
    }
    return wire;
}

TEST(ZeroBody, Http11SendsExactly240ChunksOfTheSharedBlockThenTheEnd) {
    bhttp::response<tachline::http::zero_body> message(bhttp::status::ok, 11);
    message.prepare_payload();
    EXPECT_TRUE(message.chunked());
    const std::string wire = serialize(message);
    std::size_t at = wire.find("\r\n\r\n") + 4;
    const std::string chunk_head = "20000\r\n";
    for (int i = 0; i < 240; ++i) {
        ASSERT_EQ(wire.compare(at, chunk_head.size(), chunk_head), 0) << "chunk " << i;
        at += chunk_head.size();
        ASSERT_EQ(wire.find_first_not_of('\0', at), at + 131072) << "chunk " << i;
        at += 131072;
        ASSERT_EQ(wire.compare(at, 2, "\r\n"), 0);
        at += 2;
    }
    EXPECT_EQ(wire.substr(at), "0\r\n\r\n");
}

TEST(ZeroBody, Http10BodyIsThe30MiBOfZerosWithoutFraming) {
    bhttp::response<tachline::http::zero_body> message(bhttp::status::ok, 10);
    message.prepare_payload();
    EXPECT_FALSE(message.chunked());
    EXPECT_TRUE(message.need_eof());
    const std::string wire = serialize(message);
    const std::string body = wire.substr(wire.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.size(), 31457280u);
    EXPECT_EQ(body.find_first_not_of('\0'), std::string::npos);
}

TEST(ZeroBody, EveryChunkIsTheSameBlockAndTheEndRepeats) {
    const bhttp::response_header<> header;
    tachline::http::DownloadStream stream;
    tachline::http::zero_body::writer writer(header, stream);
    beast::error_code ec;
    writer.init(ec);
    const void* first = nullptr;
    for (int i = 0; i < 240; ++i) {
        auto chunk = writer.get(ec);
        ASSERT_TRUE(chunk.has_value());
        if (first == nullptr) first = chunk->first.data();
        EXPECT_EQ(chunk->first.data(), first);
        EXPECT_EQ(chunk->first.size(), 131072u);
    }
    EXPECT_FALSE(writer.get(ec).has_value());
    EXPECT_FALSE(writer.get(ec).has_value());
}

TEST(DiscardBody, ChunkedBodyWithTrailersEndsCleanlyAndLeavesTheNextRequest) {
    const std::string wire =
        "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n10;ext=1\r\n0123456789abcdef\r\n0\r\nX-Checksum: abc\r\nX-Other: 1\r\n\r\n"
        "GET /upload HTTP/1.1\r\n\r\n";
    bhttp::request_parser<tachline::http::discard_body> parser;
    parser.eager(true);
    beast::error_code ec;
    std::size_t used = 0;
    while (!parser.is_done()) {
        const std::size_t n = parser.put(boost::asio::buffer(wire.data() + used, wire.size() - used), ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_GT(n, 0u);
        used += n;
    }
    EXPECT_EQ(wire.substr(used), "GET /upload HTTP/1.1\r\n\r\n");
}

TEST(DiscardBody, NoBodyLimitForHugeDeclaredLengths) {
    bhttp::request_parser<tachline::http::discard_body> parser;
    parser.body_limit(boost::none);
    beast::error_code ec;
    const std::string head = "POST /upload HTTP/1.1\r\nContent-Length: 1099511627776\r\n\r\n";
    parser.put(boost::asio::buffer(head), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(parser.content_length().value_or(0), 1099511627776u);
}

}  // namespace
