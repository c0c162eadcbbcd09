/*
 * Sends one response by formatting its head into a string shared by the thread, then handing head
 * and body to the sender that fits the body. A repeated block goes to write_repeated_block; all
 * else, including any answer without a body, goes to write_all. Since the head string is shared,
 * both must copy it before they first suspend.
 */
#include "server/http/response_write.hpp"

#include <array>
#include <string>

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include "common/use_tuple.hpp"
#include "server/http/repeated_body.hpp"
#include "server/http/response_head.hpp"

namespace tachline::http {

namespace {

// A repeated block has no declared length: over HTTP/1.0 it ends with the connection.
bool keeps_alive(const Response& response, Framing framing) {
    // A repeated block asked for over HTTP/1.0 with keep_alive set gives false here, so the head
    // promises no open connection and the result asks for the close.
    return framing.keep_alive && (response.body_kind != BodyKind::repeated_block || framing.version >= 11);
}

}  // namespace

net::awaitable<WriteResult> write_response(net::ip::tcp::socket& socket, const Response& response, Framing framing) {
    const bool keep_alive = keeps_alive(response, framing);
    const bool repeated = response.body_kind == BodyKind::repeated_block;
    const std::string_view bytes = response.body_kind == BodyKind::bytes ? response.bytes : std::string_view{};
    // One per thread, reused: read only before the first suspension.
    thread_local std::string head;
    // The size is passed for HEAD too, so the head declares the length a GET would send. A body
    // kind other than bytes or repeated block declares 0.
    format_response_head(head, response, framing.version, keep_alive,
                         repeated ? std::nullopt : std::optional<std::size_t>(bytes.size()));
    beast::error_code ec;
    if (repeated && !framing.head_only) {
        ec = co_await write_repeated_block(socket, head, response.bytes, response.repeats, framing.version >= 11);
    } else {
        // Lives in the coroutine's frame, so the span passed to write_all stays valid while that
        // call is suspended.
        const std::array<net::const_buffer, 1> body{net::buffer(framing.head_only ? std::string_view{} : bytes)};
        ec = co_await write_all(socket, head, body);
    }
    co_return WriteResult{ec, !keep_alive};
}

net::awaitable<beast::error_code> write_continue(net::ip::tcp::socket& socket) {
    static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, ignored] = co_await net::async_write(socket, net::buffer(interim), use_tuple);
    co_return ec;
}

// Only the head is copied on a wait; the memory behind the body buffers must stay valid until the
// coroutine finishes.
net::awaitable<beast::error_code> write_all(net::ip::tcp::socket& socket, std::string_view head,
                                            std::span<const net::const_buffer> body) {
    using Rest = beast::buffers_suffix<beast::buffers_cat_view<net::const_buffer, std::span<const net::const_buffer>>>;
    Rest rest(beast::buffers_cat(net::buffer(head), body));
    beast::error_code ec;
    // In blocking mode write_some would hold up the whole thread instead of reporting would_block.
    // If the switch fails, ec skips the loop and is returned below.
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    while (!ec && net::buffer_size(rest) > 0) rest.consume(socket.write_some(rest, ec));
    // Complete success leaves here as well, with an empty ec; only a full socket goes on to the
    // asynchronous part.
    if (ec != net::error::would_block) co_return ec;
    // Another connection of this thread may format its head while this one waits.
    const std::size_t written = head.size() + net::buffer_size(body) - net::buffer_size(rest);
    const std::string own_head(head);
    Rest own_rest(beast::buffers_cat(net::buffer(own_head), body));
    // The new sequence starts at the head again, so what already went out is skipped: with a head
    // of 150 bytes, a body of 1000 and 650 left, 500 are dropped, the head and 350 of the body.
    own_rest.consume(written);
    auto [error, ignored] = co_await net::async_write(socket, own_rest, use_tuple);
    co_return error;
}

}  // namespace tachline::http
