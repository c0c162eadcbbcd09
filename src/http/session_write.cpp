#include "http/session_write.hpp"

#include <array>
#include <sstream>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "http/date.hpp"
#include "http/download.hpp"
#include "http/download_zero_copy.hpp"
#include "http/response_head.hpp"
#include "http/use_tuple.hpp"

namespace tachline::http {

namespace {

namespace bhttp = beast::http;

template <class Body>
void frame(bhttp::response<Body>& message, const Response& response, bool keep_alive) {
    if (!response.content_type.empty()) message.set(bhttp::field::content_type, response.content_type);
    if (!response.allow.empty()) message.set(bhttp::field::allow, response.allow);
    message.keep_alive(keep_alive);
    message.prepare_payload();
    message.set(bhttp::field::date, http_date_now());
}

template <class Body>
net::awaitable<WriteResult> send(net::ip::tcp::socket& socket, bhttp::response<Body>& message, bool head_only) {
    bhttp::response_serializer<Body> serializer(message);
    serializer.split(head_only);
    const auto finished = [&] { return head_only ? serializer.is_header_done() : serializer.is_done(); };
    // Most answers fit the socket buffer: written at once, they need no trip through the
    // event loop before the next request is read.
    beast::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    while (!ec && !finished()) bhttp::write_some(socket, serializer, ec);
    if (ec == net::error::would_block) {
        ec = {};
        if (head_only) {
            auto [error, ignored] = co_await bhttp::async_write_header(socket, serializer, use_tuple);
            ec = error;
        } else {
            auto [error, ignored] = co_await bhttp::async_write(socket, serializer, use_tuple);
            ec = error;
        }
    }
    co_return WriteResult{ec, head_only ? !message.keep_alive() : message.need_eof()};
}

// Most answers fit the socket buffer: written at once, they need no trip through the event
// loop before the next request is read.
net::awaitable<WriteResult> send_known_length(net::ip::tcp::socket& socket, const Response& response, Framing framing,
                                              std::string_view body) {
    // One per thread, reused: read only before the first suspension.
    thread_local std::string head;
    format_response_head(head, response, framing.version, framing.keep_alive, body.size());
    if (framing.head_only) body = {};
    const auto rest = [&](std::string_view head_text, std::size_t written) {
        const std::size_t body_written = written > head_text.size() ? written - head_text.size() : 0;
        return std::array<net::const_buffer, 2>{net::buffer(head_text) + written, net::buffer(body) + body_written};
    };
    beast::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    std::size_t written = 0;
    while (!ec && written < head.size() + body.size()) written += socket.write_some(rest(head, written), ec);
    if (ec == net::error::would_block) {
        // Another connection of this thread may format its head while this one waits.
        const std::string own_head = head;
        auto [error, ignored] = co_await net::async_write(socket, rest(own_head, written), use_tuple);
        ec = error;
    }
    co_return WriteResult{ec, !framing.keep_alive};
}

net::awaitable<WriteResult> send_download(net::ip::tcp::socket& socket, const Response& response, Framing framing) {
    bhttp::response<zero_body> message(response.status, framing.version);
    // HTTP/1.0 has no chunked coding: the body ends when the connection does, so the head
    // must not promise otherwise.
    frame(message, response, framing.keep_alive && framing.version >= 11);
    if (framing.head_only || !zero_copy_download_available()) co_return co_await send(socket, message, framing.head_only);
    std::ostringstream head;
    head << message.base();
    const beast::error_code ec = co_await write_download_zero_copy(socket, head.str(), message.chunked());
    co_return WriteResult{ec, message.need_eof()};
}

}  // namespace

net::awaitable<WriteResult> write_response(net::ip::tcp::socket& socket, const Response& response, Framing framing) {
    switch (response.body_kind) {
    case BodyKind::bytes:
        co_return co_await send_known_length(socket, response, framing, response.bytes);
    case BodyKind::download:
        co_return co_await send_download(socket, response, framing);
    case BodyKind::empty:
        break;
    }
    co_return co_await send_known_length(socket, response, framing, {});
}

net::awaitable<beast::error_code> write_continue(net::ip::tcp::socket& socket) {
    static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, ignored] = co_await net::async_write(socket, net::buffer(interim), use_tuple);
    co_return ec;
}

}  // namespace tachline::http
