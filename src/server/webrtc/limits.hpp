#pragma once

// The bounds of the data channel's sessions.

#include <chrono>
#include <cstddef>

namespace tachline::webrtc {

/// Sessions per address (a new one replaces the oldest) and in all (the idlest replaced).
inline constexpr std::size_t sessions_per_address = 4;
inline constexpr std::size_t sessions_max = 64;
/// A session ends this long after its last datagram, this long after its answer when no check
/// came, and this long after it began.
inline constexpr std::chrono::seconds idle_timeout{30};
inline constexpr std::chrono::seconds unchecked_timeout{15};
inline constexpr std::chrono::seconds session_lifetime{600};
/// The largest message the answer offers, bytes.
inline constexpr std::size_t max_message_size = 1200;

}  // namespace tachline::webrtc
