#include "server/http/socket_progress.hpp"

namespace tachline::http {

// Without the count a response is never taken for stalled; reads still have their deadlines.
std::optional<std::uint64_t> bytes_acknowledged(std::intptr_t) { return std::nullopt; }

}  // namespace tachline::http
