#pragma once

#include <cstddef>

namespace tachline::startup {

/// Worker threads serving connections, whatever the machine.
inline constexpr std::size_t worker_threads = 8;

}  // namespace tachline::startup
