#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "client/connection.hpp"

namespace tachline::client {

/// Body bytes one download stream has received.
struct DownloadCounter {
    alignas(64) std::atomic<std::uint64_t> bytes{0};
};

/// What the server has received from one upload stream: body bytes written to the socket
/// minus those still in its send queue, so a deep send buffer cannot inflate a slow link.
class UploadCounter {
public:
    /// Bytes the server has received, read from any thread.
    std::uint64_t received();
    /// A connection of the stream is open on this socket (its descriptor where the system
    /// can tell its unsent bytes, else -1).
    void open(int socket);
    /// Body bytes handed to the socket.
    void wrote(std::uint64_t bytes);
    /// The connection is about to close: what it delivered stays counted.
    void close();

private:
    /// Received bytes of the open connection; the lock is held.
    std::uint64_t delivered() const;

    std::mutex mutex_;
    int socket_ = -1;
    bool open_ = false;
    /// Bytes of closed connections, and body bytes written on the open one.
    std::uint64_t closed_ = 0, written_ = 0;
    /// The largest count received() has returned.
    std::uint64_t reported_ = 0;
};

/// A download stream: after the delay, GET /downloading again and again, reconnecting when
/// the connection is lost, until the coroutine is destroyed.
net::awaitable<void> download_stream(const Server& server, std::chrono::milliseconds delay, DownloadCounter& counter);

/// An upload stream: after the delay, POST /upload with 30 MiB of zeros again and again.
net::awaitable<void> upload_stream(const Server& server, std::chrono::milliseconds delay, UploadCounter& counter);

}  // namespace tachline::client
