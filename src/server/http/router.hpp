#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/feed.hpp"
#include "server/http/message.hpp"

namespace tachline::http {

/// A router's answer to one request.
struct Routed {
    /// The handler's response or an automatic 400, 404 or 405.
    Response response;
    /// HEAD answered by a GET handler: send the head, drop the body.
    bool head_only = false;
};

/// Literal routes and routes of a literal prefix plus one `{*name}` capture of the rest
/// of the path, each with handlers per method.
class Router {
public:
    /// Registers a handler; a duplicate method or a malformed pattern is a programming error.
    /// With a body_limit, the request's body (Content-Length at most that) is read before the
    /// handler runs and handed to it; a longer one is refused with 413, a chunked one with 411.
    void add(std::string_view pattern, beast::http::verb method, Handler handler, std::size_t body_limit = 0);

    /// The body_limit of the handler a request would reach; 0 for one that reads no body.
    std::size_t body_limit(std::string_view path, beast::http::verb method) const;

    /// Picks the handler for the request (path as received, query excluded), fills in the
    /// capture of a wildcard route and runs the handler.
    Routed route(Request& request) const;

    /// A WebSocket endpoint at a literal path: an upgrade request to that path opens a
    /// session whose messages, each at most message_limit bytes, the handler answers. Any
    /// other request to the path is routed as if this did not exist.
    struct WebSocketRoute {
        std::string path;
        MessageHandler handler = nullptr;
        std::size_t message_limit = 0;
        /// Set for a feed: the server pushes the queue's messages and answers none.
        FeedOpener feed = nullptr;
    };
    void add_websocket(std::string_view path, MessageHandler handler, std::size_t message_limit);
    /// A WebSocket endpoint the server pushes to: each session gets its queue from the opener
    /// and is sent what arrives there; messages from the client, each at most message_limit
    /// bytes, are read and dropped.
    void add_feed(std::string_view path, FeedOpener opener, std::size_t message_limit);

    /// The WebSocket endpoint at the path (as received, query excluded), if any.
    const WebSocketRoute* websocket(std::string_view path) const;

private:
    /// One path pattern with its handlers in registration order.
    struct Route {
        /// The literal path, or the prefix before the capture.
        std::string literal;
        /// Whether the rest of the path is captured.
        bool wildcard = false;
        std::string capture_name;
        /// Body of the 400 answer for a capture that is not UTF-8; lives as long as the router.
        std::string invalid_capture_text;
        std::vector<std::pair<beast::http::verb, Handler>> handlers;
        /// The methods whose handlers read the body, with its limit.
        std::vector<std::pair<beast::http::verb, std::size_t>> body_limits;
        /// The Allow value of a 405 answer.
        std::string allow;
    };

    const Route* match(std::string_view path) const;

    std::vector<Route> routes_;
    std::vector<WebSocketRoute> websockets_;
};

}  // namespace tachline::http
