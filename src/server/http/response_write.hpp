#pragma once

#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include "server/http/message.hpp"

namespace tachline::http {

/// How one response is framed on its connection.
struct Framing {
    /// HTTP minor version of the request, 10 or 11.
    unsigned version = 11;
    /// Whether the connection is to stay open after the response.
    bool keep_alive = false;
    /// HEAD: the head goes out, the body does not.
    bool head_only = false;
};

/// Outcome of writing one response.
struct WriteResult {
    beast::error_code error;
    /// The connection must be closed after this response.
    bool close = false;
};

/// Writes a complete response with the HTTP layer's own headers (Date, Content-Length or
/// chunked coding, Allow, Connection).
net::awaitable<WriteResult> write_response(net::ip::tcp::socket& socket, const Response& response, Framing framing);

/// Writes the interim answer that lets a waiting client send its body.
net::awaitable<beast::error_code> write_continue(net::ip::tcp::socket& socket);

/// Writes the head, then the body buffers: at once while the socket takes them, so most
/// answers need no trip through the event loop, and asynchronously for the rest. The head
/// may be text the next response of this thread reuses: it is copied before any wait.
net::awaitable<beast::error_code> write_all(net::ip::tcp::socket& socket, std::string_view head,
                                            std::span<const net::const_buffer> body);

}  // namespace tachline::http
