#include "client/transfer/phase.hpp"

// A test build may compile this file once more with a divisor, so that tests wait out the
// stall and no-start rules in about a second; the client itself reads no setting that could
// change them.
#ifndef TACHLINE_CLIENT_LIMIT_DIVISOR
#define TACHLINE_CLIENT_LIMIT_DIVISOR 1
#endif

namespace tachline::client {

PhaseLimits phase_limits() { return PhaseLimits{}.divided_by(TACHLINE_CLIENT_LIMIT_DIVISOR); }

}  // namespace tachline::client
