#pragma once

#include "server/http/deadlines.hpp"

namespace tachline::app {

/// The deadlines the server keeps on its connections.
http::Deadlines connection_deadlines();

}  // namespace tachline::app
