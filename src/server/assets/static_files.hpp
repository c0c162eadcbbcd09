#pragma once

#include <string_view>

#include "server/http/message.hpp"

namespace tachline::assets {

/// GET /: the test page.
http::Response serve_index(const http::Request& request);

/// GET /{*path}: the stored file named by the decoded capture.
http::Response serve_path(const http::Request& request);

/// The stored file under path (empty means index.html), or 404.
http::Response serve_asset(std::string_view path);

}  // namespace tachline::assets
