#pragma once

#include <cstdint>
#include <optional>

namespace tachline {

/// Readies the process before anything is printed or opened, the way this system needs.
void prepare_process();

/// How many descriptors the process may open, once prepared; none where it has no such limit.
std::optional<std::uint64_t> open_file_limit();

}  // namespace tachline
