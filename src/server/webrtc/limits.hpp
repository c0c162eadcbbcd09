#pragma once

// The bounds of the data channel's sessions.

#include <chrono>
#include <cstddef>

namespace tachline::webrtc {

/// Sessions per address (a new one replaces the oldest) and in all (the idlest replaced).
inline constexpr std::size_t sessions_per_address = 4;
inline constexpr std::size_t sessions_max = 64;
/// When a session ends.
struct Timeouts {
    /// After its last datagram.
    std::chrono::milliseconds idle{30'000};
    /// After its answer, when no check came.
    std::chrono::milliseconds unchecked{15'000};
    /// After it began.
    std::chrono::milliseconds lifetime{600'000};

    /// Every timeout divided by `divisor` (a test build's shorter ones).
    constexpr Timeouts divided_by(int divisor) const { return {idle / divisor, unchecked / divisor, lifetime / divisor}; }
};
/// The largest message the answer offers, bytes.
inline constexpr std::size_t max_message_size = 1200;

}  // namespace tachline::webrtc
