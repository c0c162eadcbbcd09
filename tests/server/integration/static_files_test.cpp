#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"
#include "server/unit/assets/asset_cases.hpp"

namespace {

using namespace tachline::testing;
namespace fs = std::filesystem;

class StaticFiles : public ServerSuite {};

/// One front-end file as it lies in the source tree.
struct WebFile {
    /// Path relative to the front-end root, '/'-separated.
    std::string path;
    std::string bytes;
};

/// Every file of the front-end directory, read now, so that files added later are covered too.
std::vector<WebFile> web_files() {
    std::vector<WebFile> files;
    const fs::path root = TACHLINE_WEB_DIR;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files.push_back({fs::relative(entry.path(), root).generic_string(), bytes.str()});
    }
    std::sort(files.begin(), files.end(), [](const WebFile& a, const WebFile& b) { return a.path < b.path; });
    return files;
}

/// The file at path, or none.
std::optional<WebFile> web_file(const std::string& path) {
    for (WebFile& file : web_files()) {
        if (file.path == path) return std::move(file);
    }
    return std::nullopt;
}

/// The content type a file of that name must be served with: as the hand-written table of
/// shipped files states it for a file of that extension; no extension, octet-stream.
std::string expected_type(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "application/octet-stream";
    const std::string extension = name.substr(dot);
    for (const tachline::testing::ShippedPath& shipped : tachline::testing::shipped_paths) {
        if (shipped.path.ends_with(extension)) return std::string(shipped.content_type);
    }
    ADD_FAILURE() << path << ": no shipped file of this extension states its type; add one to asset_cases.hpp";
    return "";
}

/// The request path for a stored file, with every byte outside the plain path characters escaped.
std::string target_for(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string target = "/";
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::string_view("/-._~").find(c) != std::string_view::npos) {
            target += c;
        } else {
            target += '%';
            target += hex[byte >> 4];
            target += hex[byte & 15];
        }
    }
    return target;
}

std::string get(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
}

/// The headers but Date, which changes from one second to the next.
std::vector<std::pair<std::string, std::string>> stable_headers(const HttpResponse& response) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& header : response.headers) {
        if (header.first != "Date" && header.first != "date") headers.push_back(header);
    }
    return headers;
}

/// A complete answer with the file: status, type, length, bytes and nothing of caching or encoding.
void expect_file(const HttpResponse& response, const WebFile& file, bool head = false) {
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), expected_type(file.path));
    EXPECT_EQ(response.header("Content-Length"), std::to_string(file.bytes.size()));
    EXPECT_FALSE(response.header("Transfer-Encoding").has_value());
    if (head) {
        EXPECT_EQ(response.body, "");
    } else {
        EXPECT_TRUE(response.body == file.bytes) << "body differs from the file (" << response.body.size() << " bytes received)";
    }
    for (const char* absent : {"ETag", "Last-Modified", "Cache-Control", "Accept-Ranges", "Content-Encoding", "Content-Range"}) {
        EXPECT_FALSE(response.header(absent).has_value()) << absent;
    }
    EXPECT_EQ(response.header_count("Content-Type"), 1u);
    EXPECT_TRUE(response.header("Date").has_value());
    EXPECT_EQ(response.headers.size(), 3u);
}

void expect_not_found(const HttpResponse& response, bool head = false) {
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.header("Content-Type"), "text/plain");
    EXPECT_EQ(response.header("Content-Length"), "13");
    EXPECT_EQ(response.body, head ? "" : "404 Not Found");
    EXPECT_EQ(response.headers.size(), 3u);
}

TEST_F(StaticFiles, EveryWebFileIsServedWithItsTypeAndExactBytes) {
    const std::vector<WebFile> files = web_files();
    ASSERT_FALSE(files.empty()) << "no files under " << TACHLINE_WEB_DIR;
    // All on one keep-alive connection; HEAD after GET must give the same headers without a body.
    RawClient client;
    for (const WebFile& file : files) {
        SCOPED_TRACE(file.path);
        client.send(get(target_for(file.path)));
        const HttpResponse response = client.read_response();
        expect_file(response, file);
        client.send("HEAD " + target_for(file.path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const HttpResponse head = client.read_response(true);
        expect_file(head, file, true);
        EXPECT_EQ(stable_headers(head), stable_headers(response));
        EXPECT_FALSE(head.closed);
    }
    // Nothing of a body followed any HEAD answer: the next request is answered cleanly.
    client.send(get("/upload"));
    EXPECT_EQ(client.read_response().status, 200);
    EXPECT_EQ(client.pending(), "");
}

TEST_F(StaticFiles, RootIsTheTestPage) {
    const std::optional<WebFile> index = web_file("index.html");
    ASSERT_TRUE(index.has_value()) << "web/ has no index.html";
    for (const char* target : {"/", "/index.html", "/?Run", "/index.html?t=d"}) {
        SCOPED_TRACE(target);
        expect_file(fetch(get(target)), *index);
    }
    const HttpResponse root = fetch("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    expect_file(root, *index, true);
}

TEST_F(StaticFiles, EscapedSeparatorsFindTheFile) {
    const std::optional<WebFile> css = web_file("assets/css/app.css");
    ASSERT_TRUE(css.has_value()) << "web/ has no assets/css/app.css";
    for (const char* target : {"/assets%2Fcss%2Fapp.css", "/assets%5Ccss%5Capp.css", "/assets/css%5capp.css", "/assets%2fcss/app.css"}) {
        SCOPED_TRACE(target);
        expect_file(fetch(get(target)), *css);
    }
}

TEST_F(StaticFiles, PathsNamingNoStoredFileAre404) {
    RawClient client;
    for (const char* target : {"/Index.html", "/INDEX.HTML", "/assets/", "/assets", "/downloading/x", "/upload/", "/result/x",
                               "//index.html", "/./index.html", "/assets/../index.html", "/index.html%20", "/assets/images/img.png",
                               "/%zz", "/index.html/", "/web/index.html", "/assets/css/app.css+"}) {
        SCOPED_TRACE(target);
        client.send(get(target));
        expect_not_found(client.read_response());
    }
    // The same answer to HEAD, with the length of the body it leaves out.
    client.send("HEAD /no-such-file HTTP/1.1\r\nHost: x\r\n\r\n");
    expect_not_found(client.read_response(true), true);
    client.send(get("/upload"));
    EXPECT_EQ(client.read_response().status, 200);
}

TEST_F(StaticFiles, PathsThatAreNotUtf8AreRefused) {
    for (const char* target : {"/%FF", "/assets/%C3", "/%C0%AF", "/%ED%A0%80"}) {
        SCOPED_TRACE(target);
        const HttpResponse response = fetch(get(target));
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(response.body, "Invalid URL: Invalid UTF-8 in `path`");
    }
}

TEST_F(StaticFiles, ConditionalRangeAndEncodingRequestsGetTheWholeFile) {
    const std::vector<WebFile> files = web_files();
    ASSERT_FALSE(files.empty());
    // The largest file, where a partial or compressed answer would matter most.
    const WebFile& file = *std::max_element(files.begin(), files.end(),
                                            [](const WebFile& a, const WebFile& b) { return a.bytes.size() < b.bytes.size(); });
    SCOPED_TRACE(file.path);
    RawClient client;
    for (const char* headers : {"Range: bytes=0-9\r\n", "Range: bytes=-1\r\nIf-Range: x\r\n", "If-None-Match: *\r\n",
                                "If-Modified-Since: Sun, 06 Nov 2050 08:49:37 GMT\r\n", "Accept-Encoding: gzip, deflate, br\r\n"}) {
        SCOPED_TRACE(headers);
        client.send(get(target_for(file.path), headers));
        expect_file(client.read_response(), file);
    }
}

}  // namespace
