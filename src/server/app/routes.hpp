#pragma once

#include "server/http/router.hpp"

namespace tachline::app {

/// The server's fixed route table.
http::Router build_router();

}  // namespace tachline::app
