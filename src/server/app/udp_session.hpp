#pragma once

#include "server/http/message.hpp"

namespace tachline::app {

/// GET /udp: a fresh UDP session token bound to the asking address, with the port and the
/// rules, as JSON; 503 while the server has no UDP socket.
http::Response serve_udp_session(const http::Request& request);

}  // namespace tachline::app
