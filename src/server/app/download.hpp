#pragma once

#include <string_view>

#include "server/http/message.hpp"

namespace tachline::app {

/// The one block of zeros every download body repeats; static, aligned to a page.
std::string_view download_block();

/// GET /downloading: the zero block as many times as the protocol says (30 MiB), no
/// declared length: chunked over HTTP/1.1, close-delimited over HTTP/1.0.
http::Response serve_download(const http::Request& request);

}  // namespace tachline::app
