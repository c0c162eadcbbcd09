#include "http/upload.hpp"

namespace tachline::http {

Response receive_upload(const Request&) {
    return {.status = beast::http::status::ok, .content_type = "text/plain", .body_consumer = &drain_upload};
}

net::awaitable<void> drain_upload(RequestBody body) {
    co_await body.discard_rest();
}

}  // namespace tachline::http
