#pragma once

#include <cstddef>

namespace tachline::startup {

/// Worker threads serving connections, whatever the machine.
inline constexpr std::size_t WORKER_THREADS = 8;

}  // namespace tachline::startup
