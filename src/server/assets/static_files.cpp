/*
 * Serves the compiled-in front-end files by path. Both route handlers end in the same lookup,
 * which gives the file with a content type taken from its extension, or a plain 404.
 */
#include "server/assets/static_files.hpp"

#include "server/assets/store.hpp"

namespace tachline::assets {

namespace {

constexpr std::string_view index_path = "index.html";

}  // namespace

http::Response serve_index(const http::Request&) { return serve_asset(""); }

http::Response serve_path(const http::Request& request) { return serve_asset(request.capture); }

http::Response serve_asset(std::string_view path) {
    if (path.empty()) {
        // Replaced before the lookup, so that the content type also comes from index.html and is
        // text/html, not the default for a path without an extension.
        path = index_path;
    }
    const EmbeddedAsset* entry = AssetStore::find(path);
    if (entry == nullptr) {
        return {.status = http::beast::http::status::not_found,
                .content_type = "text/plain",
                .body_kind = http::BodyKind::bytes,
                .bytes = "404 Not Found"};
    }
    // The body refers to the compiled-in bytes themselves; they outlive every response.
    return {.status = http::beast::http::status::ok,
            .content_type = content_type_for(path),
            .body_kind = http::BodyKind::bytes,
            .bytes = entry->contents};
}

}  // namespace tachline::assets
