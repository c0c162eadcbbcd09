/*
 * Answers every upload with a plain 200, whatever the request holds.
 */
#include "server/app/upload.hpp"

namespace tachline::app {

http::Response receive_upload(const http::Request&) {
    return {.status = boost::beast::http::status::ok, .content_type = "text/plain"};
}

}  // namespace tachline::app
