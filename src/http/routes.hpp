#pragma once

#include "http/router.hpp"

namespace tachline::http {

/// The server's fixed route table.
Router build_router();

}  // namespace tachline::http
