#include "http/upload.hpp"

namespace tachline::http {

Response receive_upload(Request& request) {
    request.body_task = &drain_upload;
    return {.status = beast::http::status::ok, .content_type = "text/plain"};
}

net::awaitable<void> drain_upload(RequestBody body) {
    co_await body.discard_rest();
}

}  // namespace tachline::http
