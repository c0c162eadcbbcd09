#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include "http/message.hpp"

namespace tachline::http {

/// Outcome of writing one response.
struct WriteResult {
    /// The write error, if any.
    beast::error_code error;
    /// The connection must be closed after this response.
    bool close = false;
};

/// Writes a complete response with the HTTP layer's own headers (Date, Content-Length or
/// chunked coding, Allow, Connection); with head_only the body is left out.
net::awaitable<WriteResult> write_response(net::ip::tcp::socket& socket, const Response& response, unsigned version,
                                           bool keep_alive, bool head_only);

/// Writes the interim answer that lets a waiting client send its body.
net::awaitable<beast::error_code> write_continue(net::ip::tcp::socket& socket);

}  // namespace tachline::http
