#pragma once

#include "server/http/message.hpp"

namespace tachline::app {

/// POST, GET and HEAD /upload: answered at once; the connection drains the body beside
/// the answer, so a GET is the latency probe and a POST an upload stream's request.
http::Response receive_upload(const http::Request& request);

}  // namespace tachline::app
