#pragma once

#include "server/http/deadlines.hpp"
#include "server/webrtc/limits.hpp"

namespace tachline::app {

/// The deadlines the server keeps on its connections.
http::Deadlines connection_deadlines();

/// When the server ends a WebRTC session.
webrtc::Timeouts webrtc_timeouts();

}  // namespace tachline::app
