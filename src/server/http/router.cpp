/*
 * Holds the tables of path patterns and WebSocket endpoints and picks what answers a request. The
 * add methods fill the tables and throw std::logic_error on a bad or duplicate registration; the
 * const lookups only read them. Both body_limit and route find their entry through match, so a
 * limit asked for before the body is read belongs to the same pattern that later runs. Lookups
 * give out pointers into vectors, so registration must not go on while one is in use.
 */
#include "server/http/router.hpp"

#include <algorithm>
#include <stdexcept>

#include "server/http/percent.hpp"

namespace tachline::http {

namespace {

constexpr std::string_view wildcard_open = "{*";

Response empty_answer(beast::http::status status) { return {.status = status}; }

}  // namespace

// Every check that throws std::logic_error comes before the tables change or concerns a route that
// already exists, so a refused registration leaves nothing behind.
void Router::add(std::string_view pattern, beast::http::verb method, Handler handler, std::size_t body_limit) {
    if (pattern.empty() || pattern.front() != '/' || handler == nullptr) {
        throw std::logic_error("malformed route pattern: " + std::string(pattern));
    }
    std::string literal(pattern);
    std::string capture_name;
    const std::size_t open = pattern.find(wildcard_open);
    if (open != std::string_view::npos) {
        const std::string_view name = pattern.substr(open + wildcard_open.size());
        // The capture must close the pattern: for `/files/{*path}` the name is `path}`, whose
        // first special character is its last. `{*}` is too short, `{*a}/b` does not end in a
        // brace, and `{*a/b}` has a slash too early.
        if (name.size() < 2 || name.back() != '}' || name.find_first_of("{}/*") != name.size() - 1) {
            throw std::logic_error("malformed route pattern: " + std::string(pattern));
        }
        literal = pattern.substr(0, open);
        capture_name = name.substr(0, name.size() - 1);
    } else if (pattern.find_first_of("{}") != std::string_view::npos) {
        throw std::logic_error("malformed route pattern: " + std::string(pattern));
    }

    // All three parts must agree for a method to join an existing route: `/a` and `/a{*x}` share
    // the literal `/a` but stay separate.
    auto route = std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) {
        return r.literal == literal && r.wildcard == !capture_name.empty() && r.capture_name == capture_name;
    });
    if (route == routes_.end()) {
        std::string invalid_capture_text;
        if (!capture_name.empty()) invalid_capture_text = "Invalid URL: Invalid UTF-8 in `" + capture_name + "`";
        routes_.push_back({literal, !capture_name.empty(), capture_name, invalid_capture_text, {}, {}, {}});
        route = routes_.end() - 1;
    }
    for (const auto& [registered, ignored] : route->handlers) {
        if (registered == method) throw std::logic_error("method registered twice for " + std::string(pattern));
    }
    route->handlers.emplace_back(method, handler);
    // A limit of 0 is not stored, since body_limit answers 0 for a method it does not find.
    if (body_limit > 0) route->body_limits.emplace_back(method, body_limit);
    if (!route->allow.empty()) route->allow += ',';
    route->allow += beast::http::to_string(method);
    // HEAD is listed because route lets the GET handler answer it: GET followed by POST gives
    // `GET,HEAD,POST`.
    if (method == beast::http::verb::get) route->allow += ",HEAD";
}

// Paths are compared whole and without their query, so braces would capture nothing and a path
// with `?` could not match.
void Router::add_websocket(std::string_view path, MessageHandler handler, std::size_t message_limit) {
    if (path.empty() || path.front() != '/' || path.find_first_of("{}?") != std::string_view::npos ||
        handler == nullptr || message_limit == 0) {
        throw std::logic_error("malformed WebSocket route: " + std::string(path));
    }
    if (websocket(path) != nullptr) throw std::logic_error("WebSocket route registered twice: " + std::string(path));
    websockets_.push_back({std::string(path), handler, message_limit});
}

// Feeds share one list with the message endpoints, so a path can be one or the other but not both.
void Router::add_feed(std::string_view path, FeedOpener opener, std::size_t message_limit) {
    if (path.empty() || path.front() != '/' || path.find_first_of("{}?") != std::string_view::npos ||
        opener == nullptr || message_limit == 0) {
        throw std::logic_error("malformed WebSocket route: " + std::string(path));
    }
    if (websocket(path) != nullptr) throw std::logic_error("WebSocket route registered twice: " + std::string(path));
    websockets_.push_back({std::string(path), nullptr, message_limit, opener});
}

// The pointer refers to an element of the vector; a later add_websocket or add_feed may move it.
const Router::WebSocketRoute* Router::websocket(std::string_view path) const {
    for (const WebSocketRoute& route : websockets_) {
        if (route.path == path) return &route;
    }
    return nullptr;
}

// An unknown path, an unregistered method and a handler added without a limit all give 0.
std::size_t Router::body_limit(std::string_view path, beast::http::verb method) const {
    const Route* route = match(path);
    if (route == nullptr) return 0;
    for (const auto& [registered, limit] : route->body_limits) {
        if (registered == method) return limit;
    }
    return 0;
}

// Literal routes are tried first, so an exact path wins over a wildcard whatever the order of
// registration.
const Router::Route* Router::match(std::string_view path) const {
    for (const Route& route : routes_) {
        if (!route.wildcard && route.literal == path) return &route;
    }
    for (const Route& route : routes_) {
        // The path must be longer than the prefix, so `/files/` alone does not match
        // `/files/{*path}`. The first registered match wins, not the longest prefix: `/a/{*x}`
        // added before `/a/b/{*y}` takes `/a/b/c`.
        if (route.wildcard && path.size() > route.literal.size() && path.starts_with(route.literal)) return &route;
    }
    return nullptr;
}

Routed Router::route(Request& request) const {
    const Route* route = match(request.path);
    if (route == nullptr) return {empty_answer(beast::http::status::not_found)};

    Handler handler = nullptr;
    bool head_only = false;
    for (const auto& [method, registered] : route->handlers) {
        if (method == request.method) handler = registered;
    }
    // A handler registered for HEAD itself takes precedence and leaves head_only false. Without a
    // GET handler to fall back on, HEAD gets the 405 too.
    if (handler == nullptr && request.method == beast::http::verb::head) {
        for (const auto& [method, registered] : route->handlers) {
            if (method == beast::http::verb::get) handler = registered;
        }
        head_only = handler != nullptr;
    }
    if (handler == nullptr) {
        Response answer = empty_answer(beast::http::status::method_not_allowed);
        answer.allow = route->allow;
        return {answer};
    }

    if (route->wildcard) {
        // The prefix was matched against the path as received; only the rest is decoded, `a%20b`
        // for `/files/a%20b`. UTF-8 is checked afterwards, because escapes can spell out bytes
        // that are not valid text.
        request.capture = percent_decode_path(request.path.substr(route->literal.size()));
        if (!is_valid_utf8(request.capture)) {
            return {{.status = beast::http::status::bad_request,
                     .content_type = "text/plain; charset=utf-8",
                     .body_kind = BodyKind::bytes,
                     .bytes = route->invalid_capture_text},
                    head_only};
        }
    }
    // A GET handler run for HEAD still sees HEAD as the request's method; head_only tells the
    // caller to drop the body.
    return {handler(request), head_only};
}

}  // namespace tachline::http
