#pragma once

#include <atomic>

namespace tachline::client {

/// Set when the run is to end at once (the first Ctrl+C): the phases, their waits and the
/// name lookups watch it. Lock-free and constant-initialised, as a signal handler sets it.
inline std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

/// Whether stop_flag is set.
inline bool stop_requested() { return stop_flag.load(); }

}  // namespace tachline::client
