/*
 * Drives a Beast request parser whose body type is discard_body, once through a chunked body with
 * trailers and once through a head declaring a huge length.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/beast/http/parser.hpp>

#include "server/http/discard_body.hpp"

namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;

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
        // A put that consumed nothing would be repeated on the same bytes forever, so it ends the
        // test instead.
        ASSERT_GT(n, 0u);
        used += n;
    }
    EXPECT_EQ(wire.substr(used), "GET /upload HTTP/1.1\r\n\r\n");
}

TEST(DiscardBody, NoBodyLimitForHugeDeclaredLengths) {
    bhttp::request_parser<tachline::http::discard_body> parser;
    // The declared length is 2^40 bytes, far above Beast's default limit for request bodies, so
    // with that limit in place the head alone would give an error.
    parser.body_limit(boost::none);
    beast::error_code ec;
    const std::string head = "POST /upload HTTP/1.1\r\nContent-Length: 1099511627776\r\n\r\n";
    parser.put(boost::asio::buffer(head), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(parser.content_length().value_or(0), 1099511627776u);
}

}  // namespace
