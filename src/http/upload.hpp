#pragma once

#include "http/body.hpp"
#include "http/message.hpp"

namespace tachline::http {

/// POST, GET and HEAD /upload: answered at once; the body is drained beside the answer.
Response receive_upload(const Request& request);

/// Reads a request body to its end and throws every byte away.
net::awaitable<void> drain_upload(RequestBody body);

}  // namespace tachline::http
