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
    /// After the last response, input is read and thrown away until the client closes, so
    /// that the kernel does not answer unread data with a reset that wipes out that response;
    /// it ends once no input has come for this long. Five seconds: far more than a client
    /// takes to see the end of its answers and close, while a client that is gone soon
    /// frees its place among its address's connections.
    std::chrono::milliseconds linger{5'000};
    /// However input keeps coming, the connection closes this long after its last response.
    /// 30 MiB of upload body still sent after an early answer takes 25 s at 10 Mbit/s.
    std::chrono::milliseconds linger_total{30'000};

    /// The same deadlines, each cut by the factor, the pause that ends a linger as it is; for
    /// test builds.
    constexpr Deadlines divided_by(int factor) const {
        return {first_byte / factor, head / factor, keep_alive / factor, transfer / factor, linger,
                linger_total / factor};
    }
};

}  // namespace tachline::http
