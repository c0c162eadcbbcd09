/*
 * The tests call serve_asset and the two route handlers built over the same store, then compare
 * the Response with what AssetStore holds for that path. Bodies are compared by address and
 * length, so a handler that copied a file into a new buffer would fail even with equal bytes.
 * Expected types come partly from content_type_for and partly from literals, and the two helpers
 * below hold the checks shared by the not-found and same-answer cases.
 */
#include "server/assets/static_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "server/assets/store.hpp"
#include "server/unit/assets/asset_cases.hpp"

namespace {

namespace beast_http = boost::beast::http;
using tachline::assets::AssetStore;
using tachline::assets::content_type_for;
using tachline::assets::serve_asset;
using tachline::http::BodyKind;
using tachline::http::Response;

// The path only labels a failure; callers pass the key they asked for. An empty allow keeps a
// missing file distinct from an answer that names permitted methods.
void expect_not_found(const Response& response, std::string_view path) {
    EXPECT_EQ(response.status, beast_http::status::not_found) << path;
    EXPECT_EQ(response.content_type, "text/plain") << path;
    EXPECT_EQ(response.body_kind, BodyKind::bytes) << path;
    EXPECT_EQ(response.bytes, "404 Not Found") << path;
    EXPECT_TRUE(response.allow.empty()) << path;
}

// Compares the body's address as well as its size, so two buffers with equal text count as
// different. The allow field is left out of the comparison.
void expect_same(const Response& a, const Response& b) {
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.content_type, b.content_type);
    EXPECT_EQ(a.body_kind, b.body_kind);
    EXPECT_EQ(a.bytes.data(), b.bytes.data());
    EXPECT_EQ(a.bytes.size(), b.bytes.size());
}

TEST(ServeAsset, EveryStoredFileAnswersWithItsTypeAndTheStoredBytes) {
    // An empty table would let the loop below pass without checking a single file.
    ASSERT_FALSE(AssetStore::entries().empty());
    for (const auto& entry : AssetStore::entries()) {
        const Response response = serve_asset(entry.path);
        EXPECT_EQ(response.status, beast_http::status::ok) << entry.path;
        // This shows only that serve_asset and content_type_for agree; the literal types in
        // shipped_paths pin the values themselves.
        EXPECT_EQ(response.content_type, content_type_for(entry.path)) << entry.path;
        EXPECT_EQ(response.body_kind, BodyKind::bytes) << entry.path;
        // No copy: the body is the compiled-in contents themselves.
        EXPECT_EQ(response.bytes.data(), entry.contents.data()) << entry.path;
        EXPECT_EQ(response.bytes.size(), entry.contents.size()) << entry.path;
    }
}

TEST(ServeAsset, ShippedPathsAnswerWithTheirTypeAndStoredBytes) {
    for (const auto& c : tachline::testing::shipped_paths) {
        const Response response = serve_asset(c.path);
        EXPECT_EQ(response.status, beast_http::status::ok) << c.path;
        EXPECT_EQ(response.content_type, c.content_type) << c.path;
        const auto* entry = AssetStore::find(c.path);
        // Fatal, because the next line dereferences the entry.
        ASSERT_NE(entry, nullptr) << c.path;
        EXPECT_EQ(response.bytes.data(), entry->contents.data()) << c.path;
    }
}

TEST(ServeAsset, EmptyPathIsTheTestPage) {
    // Needs no stored page: both spellings must give the same answer whatever the store holds. The
    // checks inside the branch apply only when index.html is present.
    expect_same(serve_asset(""), serve_asset("index.html"));
    if (const auto* page = AssetStore::find("index.html")) {
        const Response response = serve_asset("");
        EXPECT_EQ(response.status, beast_http::status::ok);
        EXPECT_EQ(response.content_type, "text/html");
        EXPECT_EQ(response.bytes.data(), page->contents.data());
    }
}

TEST(ServeAsset, MissingPathsAreNotFound) {
    for (const auto path : tachline::testing::missing_paths) expect_not_found(serve_asset(path), path);
}

TEST(ServeRoutes, IndexIgnoresTheRequestAndPathServesTheCapture) {
    tachline::http::Request request;
    // The path keeps its leading slash and the capture has none. Both name the manifest, yet
    // serve_index must still answer with the page.
    request.path = "/assets/images/icons/site.webmanifest";
    request.capture = "assets/images/icons/site.webmanifest";
    expect_same(tachline::assets::serve_index(request), serve_asset(""));

    const Response response = tachline::assets::serve_path(request);
    EXPECT_EQ(response.status, beast_http::status::ok);
    EXPECT_EQ(response.content_type, "application/manifest+json");
    EXPECT_EQ(response.bytes.data(), AssetStore::find(request.capture)->contents.data());

    // The raw path is the router's business; only the decoded capture names the file.
    request.path = "/assets%5Cimages%5Cicons%5Cfavicon.ico";
    // Each doubled backslash in the literal is one character. The lookup reads it as a slash, so
    // this finds assets/images/icons/favicon.ico.
    request.capture = "assets\\images\\icons\\favicon.ico";
    EXPECT_EQ(tachline::assets::serve_path(request).content_type, "image/x-icon");

    request.capture = "";
    expect_same(tachline::assets::serve_path(request), serve_asset("index.html"));
    request.capture = "Index.html";
    expect_not_found(tachline::assets::serve_path(request), request.capture);
}

}  // namespace
