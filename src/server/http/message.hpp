#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

namespace tachline::http {

namespace beast = boost::beast;
namespace net = boost::asio;

/// Remote address and port of the connection a request arrived on.
using PeerAddress = net::ip::tcp::endpoint;

/// What a handler sees of one request.
struct Request {
    beast::http::verb method = beast::http::verb::get;
    /// The path as received: no query, no percent-decoding.
    std::string_view path;
    /// The text after the first '?', or none when the target has no '?'.
    std::optional<std::string_view> query;
    /// The percent-decoded rest of the path for a wildcard route, empty otherwise.
    std::string capture;
    const beast::http::fields* headers = nullptr;
    PeerAddress peer;
    /// The connection's own end: the address the client reached.
    net::ip::tcp::endpoint local;
    /// The request body, for a route that asked for it (Router::add's body_limit); empty otherwise.
    std::string_view body;
};

/// How a response body is produced.
enum class BodyKind {
    /// No body: Content-Length 0.
    empty,
    /// Static bytes that outlive the response: Content-Length is their size.
    bytes,
    /// Static bytes sent `repeats` times with no declared length: one chunk each over
    /// HTTP/1.1, the bare bytes up to the connection's end over HTTP/1.0.
    repeated_block,
};

/// A complete answer: status, at most one header of the handler's own, body.
struct Response {
    beast::http::status status = beast::http::status::ok;
    /// Content-Type value; empty for none. Must name static text.
    std::string_view content_type;
    /// Which body follows the head.
    BodyKind body_kind = BodyKind::empty;
    /// The body's bytes for BodyKind::bytes, the block for BodyKind::repeated_block; static lifetime.
    std::string_view bytes;
    /// How often a repeated block is sent.
    std::uint64_t repeats = 0;
    /// A body made for this one answer, which `bytes` then views; shared, so that copies of
    /// the response keep it alive.
    std::shared_ptr<const std::string> owned;
    /// Told of the request body's bytes as the connection drains them: how many arrived
    /// since it was last told. Empty: the body is drained uncounted.
    std::function<void(std::uint64_t bytes)> body_counter;
    /// Allow value of an automatic 405 answer; empty otherwise.
    std::string_view allow;
    /// Further header lines of the handler's own, each "Name: value\r\n"; empty for none.
    std::string extra_fields;
};

/// A handler turns a request into a complete response without doing I/O. A request body
/// is read and thrown away by the connection, beside the response, unless the route asks for
/// it to be read first (Router::add's body_limit).
using Handler = Response (*)(const Request& request);

/// A WebSocket route turns each message into its reply without doing I/O; none closes the
/// session. The reply may refer to the message, which lives until the reply is written.
using MessageHandler = std::optional<std::string_view> (*)(std::string_view message);

}  // namespace tachline::http
