/*
 * Compares the head text from format_response_head, byte for byte, with what Beast produces for
 * the same answer. beast_head builds the reference when the body length is known; the second test
 * builds its own from a message whose length Beast cannot tell. Both tests cross HTTP/1.0 and 1.1
 * with keep-alive on and off.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include "server/http/date.hpp"
#include "server/http/response_head.hpp"

namespace {

namespace bhttp = boost::beast::http;
using tachline::http::Response;

// Beast's own framing of the same answer, the way its serializer writes every other response.
std::string beast_head(const Response& response, unsigned version, bool keep_alive, std::string_view body) {
    bhttp::response<bhttp::span_body<const char>> message(response.status, version);
    message.body() = {body.data(), body.size()};
    // Beast writes fields in the order they were inserted, so the order of the calls from here on
    // is part of what is compared. An empty content type or allow list means no such field, not a
    // field with an empty value.
    if (!response.content_type.empty()) message.set(bhttp::field::content_type, response.content_type);
    if (!response.allow.empty()) message.set(bhttp::field::allow, response.allow);
    // Adds a Connection field only where the wish departs from the version's default: "close" for
    // 1.1 without keep-alive, "keep-alive" for 1.0 with it.
    message.keep_alive(keep_alive);
    // Takes Content-Length from the span's size, so an empty body still declares a length of 0.
    message.prepare_payload();
    message.set(bhttp::field::date, tachline::http::http_date_now());
    std::ostringstream text;
    // Only the header base is streamed, so the body never enters the comparison.
    text << message.base();
    return text.str();
}

TEST(ResponseHead, FramesEveryAnswerAsBeastDoes) {
    const std::vector<Response> responses = {
        {.status = bhttp::status::ok, .content_type = "text/plain"},
        {.status = bhttp::status::ok, .content_type = "text/plain", .bytes = "OK"},
        {.status = bhttp::status::method_not_allowed, .allow = "POST,GET,HEAD"},
        {.status = bhttp::status::not_found},
        {.status = bhttp::status::bad_request, .content_type = "text/plain; charset=utf-8",
         .bytes = "Invalid URL: Invalid UTF-8 in `path`"},
        {.status = bhttp::status::request_header_fields_too_large},
    };
    for (const Response& response : responses) {
        for (const unsigned version : {10u, 11u}) {
            for (const bool keep_alive : {false, true}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(response.status)) + " " + std::to_string(version) +
                             (keep_alive ? " keep-alive" : " close"));
                std::string head;
                tachline::http::format_response_head(head, response, version, keep_alive, response.bytes.size());
                EXPECT_EQ(head, beast_head(response, version, keep_alive, response.bytes));
            }
        }
    }
}

// A body of no declared length (a repeated block): chunked over HTTP/1.1, nothing said of
// its length over HTTP/1.0, where it ends with the connection.
TEST(ResponseHead, FramesAnUndeclaredLengthAsBeastDoes) {
    const Response response{.status = bhttp::status::ok, .content_type = "application/octet-stream"};
    for (const unsigned version : {10u, 11u}) {
        for (const bool keep_alive : {false, true}) {
            SCOPED_TRACE(std::to_string(version) + (keep_alive ? " keep-alive" : " close"));
            // A buffer_body has no size that Beast can ask for, so prepare_payload turns on
            // chunked encoding for 1.1 and declares no length for 1.0.
            bhttp::response<bhttp::buffer_body> message(response.status, version);
            message.set(bhttp::field::content_type, response.content_type);
            message.keep_alive(keep_alive);
            message.prepare_payload();
            message.set(bhttp::field::date, tachline::http::http_date_now());
            std::ostringstream beast;
            beast << message.base();
            std::string head;
            // The nullopt marks the length as undeclared; a count of 0, as the test above passes
            // for empty bodies, is a declared length.
            tachline::http::format_response_head(head, response, version, keep_alive, std::nullopt);
            EXPECT_EQ(head, beast.str());
            // Looks for the field without relying on the reference. Since two booleans are
            // compared, its presence under 1.0 fails just as its absence under 1.1 does.
            EXPECT_EQ(head.find("Transfer-Encoding: chunked\r\n") != std::string::npos, version == 11);
        }
    }
}

}  // namespace
