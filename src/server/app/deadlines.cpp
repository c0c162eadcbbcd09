#include "server/app/deadlines.hpp"

// A test build may compile this file once more with a divisor, to show the deadlines in
// seconds; the server itself reads no setting that could change them.
#ifndef TACHLINE_DEADLINE_DIVISOR
#define TACHLINE_DEADLINE_DIVISOR 1
#endif

namespace tachline::app {

http::Deadlines connection_deadlines() { return http::Deadlines{}.divided_by(TACHLINE_DEADLINE_DIVISOR); }

webrtc::Timeouts webrtc_timeouts() { return webrtc::Timeouts{}.divided_by(TACHLINE_DEADLINE_DIVISOR); }

}  // namespace tachline::app
