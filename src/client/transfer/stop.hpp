#pragma once

#include <atomic>

namespace tachline::client {

/// Set when the run is to end at once (the first Ctrl+C): the phases, their waits and the
/// name lookups watch it. A signal handler sets it: atomic_flag is lock-free on every
/// processor (std::atomic<bool> is not on ARMv5TE) and constant-initialised clear.
inline std::atomic_flag stop_flag;

/// Whether stop_flag is set.
inline bool stop_requested() { return stop_flag.test(); }

}  // namespace tachline::client
