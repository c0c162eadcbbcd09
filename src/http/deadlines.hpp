#pragma once

#include <chrono>

namespace tachline::http {

/// How long a connection may go without the progress its phase expects before it is closed.
/// No live transfer is affected: every byte that moves pushes the deadline forward.
struct Deadlines {
    /// From accepting a connection to its first byte.
    std::chrono::milliseconds first_byte{60'000};
    /// From a request head's first byte to its end.
    std::chrono::milliseconds head{60'000};
    /// Between the end of one response and the next request's first byte.
    std::chrono::milliseconds keep_alive{75'000};
    /// Without a byte of request body arriving or of response taken by the client.
    std::chrono::milliseconds transfer{60'000};
    /// After the last response, how long input is still read and thrown away, so that the
    /// kernel does not answer unread data with a reset that wipes out that response.
    std::chrono::milliseconds linger{2'000};

    /// The same deadlines, each cut by the factor, the linger time as it is; for test builds.
    constexpr Deadlines divided_by(int factor) const {
        return {first_byte / factor, head / factor, keep_alive / factor, transfer / factor, linger};
    }
};

}  // namespace tachline::http
