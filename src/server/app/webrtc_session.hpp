#pragma once

#include "server/http/message.hpp"

namespace tachline::app {

/// POST /webrtc: the page's offer ({"sdp": ...}) answered with a data channel session to this
/// server ({"sdp", "token", "max_size"}); 400 for an offer it cannot answer, 503 where the
/// server has no UDP socket or no WebRTC.
http::Response serve_webrtc_session(const http::Request& request);

}  // namespace tachline::app
