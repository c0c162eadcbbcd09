/*
 * Builds small route tables and checks which handler answers a request, with what status, and
 * which registrations are refused. Routing writes the captured path into the request and returns a
 * response together with a head_only flag; the body text tells which handler ran. WebSocket routes
 * are added and looked up through calls of their own, so one path can serve both kinds. A refused
 * registration shows as a std::logic_error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/router.hpp"

namespace {

using tachline::http::BodyKind;
using tachline::http::Request;
using tachline::http::Response;
using tachline::http::Router;
using verb = boost::beast::http::verb;
using status = boost::beast::http::status;

// Each handler names itself in its body so a test can tell which one answered.
Response root_handler(const Request&) { return {.body_kind = BodyKind::bytes, .bytes = "root"}; }
Response alpha_handler(const Request&) { return {.body_kind = BodyKind::bytes, .bytes = "alpha"}; }
Response beta_handler(const Request&) { return {.body_kind = BodyKind::bytes, .bytes = "beta"}; }
Response gamma_handler(const Request&) { return {.body_kind = BodyKind::bytes, .bytes = "gamma"}; }
Response rest_handler(const Request&) { return {.body_kind = BodyKind::bytes, .bytes = "rest"}; }

// Literal routes, one with two methods, and a capture of every other path.
Router neutral_router() {
    Router router;
    router.add("/", verb::get, &root_handler);
    router.add("/alpha", verb::get, &alpha_handler);
    // POST is added before GET here, and the 405 answers for this path list "POST,GET,HEAD" in
    // that same order. HEAD comes along with GET without being added.
    router.add("/beta", verb::post, &beta_handler);
    router.add("/beta", verb::get, &beta_handler);
    router.add("/gamma", verb::get, &gamma_handler);
    // Takes paths that no literal route matches, further slashes included, but only for GET and
    // the HEAD that comes with it.
    router.add("/{*path}", verb::get, &rest_handler);
    return router;
}

// The expected capture is the percent-decoded path without its leading slash, and stays empty when
// a literal route answers or the method is refused.
struct RouteCase {
    verb method;
    std::string path;
    status expected_status;
    std::string expected_body;
    std::string expected_allow;
    bool head_only;
    std::string expected_capture;
};

TEST(Router, DispatchesByPathAndMethod) {
    const Router router = neutral_router();
    // A literal path with a wrong method is refused from its own methods and does not fall through
    // to the capture: PUT /beta allows POST,GET,HEAD, while POST /index.html allows GET,HEAD.
    // Matching is exact, so /Alpha and /alpha/ both reach the capture. "*" and the empty path have
    // no leading slash and match nothing, hence 404. For HEAD the handler's body stays in the
    // response, and the flag tells that only the head is wanted.
    const std::vector<RouteCase> cases = {
        {verb::get, "/", status::ok, "root", "", false, ""},
        {verb::get, "/index.html", status::ok, "rest", "", false, "index.html"},
        {verb::get, "/alpha", status::ok, "alpha", "", false, ""},
        {verb::head, "/alpha", status::ok, "alpha", "", true, ""},
        {verb::post, "/beta", status::ok, "beta", "", false, ""},
        {verb::get, "/beta", status::ok, "beta", "", false, ""},
        {verb::head, "/beta", status::ok, "beta", "", true, ""},
        {verb::get, "/gamma", status::ok, "gamma", "", false, ""},
        {verb::post, "/alpha", status::method_not_allowed, "", "GET,HEAD", false, ""},
        {verb::put, "/beta", status::method_not_allowed, "", "POST,GET,HEAD", false, ""},
        {verb::delete_, "/beta", status::method_not_allowed, "", "POST,GET,HEAD", false, ""},
        {verb::post, "/index.html", status::method_not_allowed, "", "GET,HEAD", false, ""},
        {verb::post, "/foo/bar", status::method_not_allowed, "", "GET,HEAD", false, ""},
        {verb::post, "/", status::method_not_allowed, "", "GET,HEAD", false, ""},
        {verb::get, "/alpha/", status::ok, "rest", "", false, "alpha/"},
        {verb::get, "/Alpha", status::ok, "rest", "", false, "Alpha"},
        {verb::get, "/alpha/x", status::ok, "rest", "", false, "alpha/x"},
        {verb::get, "//index.html", status::ok, "rest", "", false, "/index.html"},
        {verb::options, "*", status::not_found, "", "", false, ""},
        {verb::get, "", status::not_found, "", "", false, ""},
        {verb::get, "/assets%2Fcss%2Fapp.css", status::ok, "rest", "", false, "assets/css/app.css"},
        {verb::get, "/assets%5Ccss%5capp.css", status::ok, "rest", "", false, "assets\\css\\app.css"},
        {verb::get, "/%zz+%4", status::ok, "rest", "", false, "%zz+%4"},
        {verb::get, "/%E4%BD%A0", status::ok, "rest", "", false, "\xe4\xbd\xa0"},
        {verb::get, "/%FF", status::bad_request, "Invalid URL: Invalid UTF-8 in `path`", "", false, "\xff"},
        {verb::head, "/%C0%AF", status::bad_request, "Invalid URL: Invalid UTF-8 in `path`", "", true, "\xc0\xaf"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(std::string(boost::beast::http::to_string(c.method)) + " " + c.path);
        Request request;
        request.method = c.method;
        request.path = c.path;
        const tachline::http::Routed routed = router.route(request);
        EXPECT_EQ(routed.response.status, c.expected_status);
        EXPECT_EQ(routed.response.bytes, c.expected_body);
        EXPECT_EQ(routed.response.allow, c.expected_allow);
        EXPECT_EQ(routed.head_only, c.head_only);
        // The capture is filled in even when the answer is 400: "/%FF" leaves the byte FF in it.
        EXPECT_EQ(request.capture, c.expected_capture);
        if (c.expected_status == status::bad_request) {
            EXPECT_EQ(routed.response.content_type, "text/plain; charset=utf-8");
        }
    }
}

TEST(Router, RefusesDuplicateMethodsAndMalformedPatterns) {
    Router router;
    router.add("/a", verb::get, &root_handler);
    // Both path and method repeat here; the same path with another method is accepted, as /beta
    // above shows.
    EXPECT_THROW(router.add("/a", verb::get, &root_handler), std::logic_error);
    // In order: an empty pattern, no leading slash, a capture without a name, an unclosed brace, a
    // brace inside a segment, and a capture that is not last.
    for (const char* pattern : {"", "a", "/{*}", "/{*path", "/x{y}", "/{*path}/more"}) {
        SCOPED_TRACE(pattern);
        EXPECT_THROW(router.add(pattern, verb::get, &root_handler), std::logic_error);
    }
}

// The returned view points into the caller's message, so it is valid only as long as that storage
// is.
std::optional<std::string_view> echo(std::string_view message) { return message; }

TEST(Router, WebSocketRoutesAreFoundByTheirExactPathOnly) {
    // Starting from the full HTTP table shows that its routes do not answer WebSocket lookups:
    // /gamma gives null, and the capture does not pick up /alph.
    Router router = neutral_router();
    router.add_websocket("/alpha", &echo, 64);
    const Router::WebSocketRoute* found = router.websocket("/alpha");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->handler, &echo);
    EXPECT_EQ(found->message_limit, 64u);
    for (const char* path : {"/", "/alpha/", "/alph", "/Alpha", "/gamma"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(router.websocket(path), nullptr);
    }
    // The HTTP route of the same path is untouched.
    Request request{.method = verb::get, .path = "/alpha"};
    EXPECT_EQ(router.route(request).response.bytes, "alpha");
}

TEST(Router, RefusesDuplicateAndMalformedWebSocketRoutes) {
    Router router;
    router.add_websocket("/ws", &echo, 64);
    EXPECT_THROW(router.add_websocket("/ws", &echo, 64), std::logic_error);
    // The path is not the registered one, so the null handler, and in the next check the zero
    // limit, is what gets refused rather than a duplicate.
    EXPECT_THROW(router.add_websocket("/other", nullptr, 64), std::logic_error);
    EXPECT_THROW(router.add_websocket("/other", &echo, 0), std::logic_error);
    // Unlike HTTP routes, these take no capture, in keeping with their lookup by exact path; a
    // query in the path is refused too.
    for (const char* path : {"", "ws", "/{*path}", "/ws?x"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(router.add_websocket(path, &echo, 64), std::logic_error);
    }
}

}  // namespace
