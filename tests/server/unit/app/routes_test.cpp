/*
 * Sends requests straight through the built router, with no socket, and checks which endpoint
 * answers each path. An endpoint is known by its status, body kind and content type. A second
 * request with a method the path does not take makes the router list the allowed ones, which shows
 * what is registered there. The lists are compared as text, so the order of the methods counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/app/routes.hpp"
#include "server/http/router.hpp"

namespace {

using tachline::http::BodyKind;
using tachline::http::Request;
using tachline::http::Router;
using verb = boost::beast::http::verb;
using status = boost::beast::http::status;

TEST(Routes, SendEachPathToItsEndpoint) {
    const Router router = tachline::app::build_router();
    struct Case {
        verb method;
        std::string path;
        BodyKind body_kind;
        std::string content_type;
        std::string allow;
    };
    // GET /result is left out: its handler prints a report.
    const std::vector<Case> cases = {
        {verb::get, "/", BodyKind::bytes, "text/html", "GET,HEAD"},
        {verb::get, "/downloading", BodyKind::repeated_block, "application/octet-stream", "GET,HEAD"},
        {verb::post, "/upload", BodyKind::empty, "text/plain", "POST,GET,HEAD"},
        {verb::get, "/upload", BodyKind::empty, "text/plain", "POST,GET,HEAD"},
        {verb::get, "/index.html", BodyKind::bytes, "text/html", "GET,HEAD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Request request;
        request.method = c.method;
        request.path = c.path;
        const tachline::http::Routed routed = router.route(request);
        EXPECT_EQ(routed.response.status, status::ok);
        EXPECT_EQ(routed.response.body_kind, c.body_kind);
        EXPECT_EQ(routed.response.content_type, c.content_type);

        // None of these paths takes PUT, so the answer carries the allow list.
        Request put;
        put.method = verb::put;
        put.path = c.path;
        EXPECT_EQ(router.route(put).response.allow, c.allow);
    }
    // A refused POST shows that the path is registered for GET without running its handler.
    Request result;
    result.method = verb::post;
    result.path = "/result";
    EXPECT_EQ(router.route(result).response.allow, "GET,HEAD");
}

}  // namespace
