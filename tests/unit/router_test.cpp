#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/router.hpp"
#include "app/routes.hpp"

namespace {

using tachline::http::BodyKind;
using tachline::http::Request;
using tachline::http::Response;
using tachline::http::Router;
using verb = boost::beast::http::verb;
using status = boost::beast::http::status;

// Each handler names itself in its body so a test can tell which one answered.
Response index_handler(const Request&) { return {.body_kind = BodyKind::bytes, .bytes = "index"}; }
Response download_handler(const Request&) { return {.body_kind = BodyKind::bytes, .bytes = "download"}; }
Response upload_handler(const Request&) { return {.body_kind = BodyKind::bytes, .bytes = "upload"}; }
Response result_handler(const Request&) { return {.body_kind = BodyKind::bytes, .bytes = "result"}; }
Response path_handler(const Request&) { return {.body_kind = BodyKind::bytes, .bytes = "path"}; }

Router table_like_router() {
    Router router;
    router.add("/", verb::get, &index_handler);
    router.add("/downloading", verb::get, &download_handler);
    router.add("/upload", verb::post, &upload_handler);
    router.add("/upload", verb::get, &upload_handler);
    router.add("/result", verb::get, &result_handler);
    router.add("/{*path}", verb::get, &path_handler);
    return router;
}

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
    const Router router = table_like_router();
    const std::vector<RouteCase> cases = {
        {verb::get, "/", status::ok, "index", "", false, ""},
        {verb::get, "/index.html", status::ok, "path", "", false, "index.html"},
        {verb::get, "/downloading", status::ok, "download", "", false, ""},
        {verb::head, "/downloading", status::ok, "download", "", true, ""},
        {verb::post, "/upload", status::ok, "upload", "", false, ""},
        {verb::get, "/upload", status::ok, "upload", "", false, ""},
        {verb::head, "/upload", status::ok, "upload", "", true, ""},
        {verb::get, "/result", status::ok, "result", "", false, ""},
        {verb::post, "/downloading", status::method_not_allowed, "", "GET,HEAD", false, ""},
        {verb::put, "/upload", status::method_not_allowed, "", "POST,GET,HEAD", false, ""},
        {verb::delete_, "/upload", status::method_not_allowed, "", "POST,GET,HEAD", false, ""},
        {verb::post, "/index.html", status::method_not_allowed, "", "GET,HEAD", false, ""},
        {verb::post, "/foo/bar", status::method_not_allowed, "", "GET,HEAD", false, ""},
        {verb::post, "/", status::method_not_allowed, "", "GET,HEAD", false, ""},
        {verb::get, "/downloading/", status::ok, "path", "", false, "downloading/"},
        {verb::get, "/Downloading", status::ok, "path", "", false, "Downloading"},
        {verb::get, "/downloading/x", status::ok, "path", "", false, "downloading/x"},
        {verb::get, "//index.html", status::ok, "path", "", false, "/index.html"},
        {verb::options, "*", status::not_found, "", "", false, ""},
        {verb::get, "", status::not_found, "", "", false, ""},
        {verb::get, "/assets%2Fcss%2Fapp.css", status::ok, "path", "", false, "assets/css/app.css"},
        {verb::get, "/assets%5Ccss%5capp.css", status::ok, "path", "", false, "assets\\css\\app.css"},
        {verb::get, "/%zz+%4", status::ok, "path", "", false, "%zz+%4"},
        {verb::get, "/%E4%BD%A0", status::ok, "path", "", false, "\xe4\xbd\xa0"},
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
        EXPECT_EQ(request.capture, c.expected_capture);
        if (c.expected_status == status::bad_request) {
            EXPECT_EQ(routed.response.content_type, "text/plain; charset=utf-8");
        }
    }
}

TEST(Router, RefusesDuplicateMethodsAndMalformedPatterns) {
    Router router;
    router.add("/a", verb::get, &index_handler);
    EXPECT_THROW(router.add("/a", verb::get, &index_handler), std::logic_error);
    for (const char* pattern : {"", "a", "/{*}", "/{*path", "/x{y}", "/{*path}/more"}) {
        SCOPED_TRACE(pattern);
        EXPECT_THROW(router.add(pattern, verb::get, &index_handler), std::logic_error);
    }
}

TEST(Router, ServerTableAnswersUploadProbesAndNamesItsMethods) {
    const Router router = tachline::app::build_router();
    Request probe;
    probe.method = verb::get;
    probe.path = "/upload";
    const tachline::http::Routed routed = router.route(probe);
    EXPECT_EQ(routed.response.status, status::ok);
    EXPECT_EQ(routed.response.content_type, "text/plain");
    EXPECT_EQ(routed.response.body_kind, BodyKind::empty);
    EXPECT_NE(routed.response.body_consumer, nullptr);

    Request put;
    put.method = verb::put;
    put.path = "/upload";
    EXPECT_EQ(router.route(put).response.allow, "POST,GET,HEAD");
}

}  // namespace
