#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "client/transfer/connection.hpp"

namespace tachline::client {

/// Pause before a stream's next try after this many failed requests in a row: 250 ms,
/// doubling up to 2 s, so a vanished server sees a few connection attempts a second.
std::chrono::milliseconds retry_pause(int failures);

/// What the streams of one phase found out about the server, shared between their threads.
class StreamEvents {
public:
    /// A request was answered as Tachline answers it.
    void tachline_answer() { tachline_answered_ = true; }
    /// A request was answered otherwise: what came back, e.g. "200 text/html".
    void other_answer(std::string what);
    /// A request got no answer, or its connection failed: the cause in words.
    void lost(std::string cause);
    /// A stream connects again after a failure.
    void reconnecting() { ++reconnects_; }

    bool tachline_answered() const { return tachline_answered_; }
    std::uint64_t reconnects() const { return reconnects_; }
    /// The first answer that was not Tachline's, if any.
    std::optional<std::string> other_answer() const;
    /// The cause of the latest failure, empty when none.
    std::string last_cause() const;

private:
    std::atomic<bool> tachline_answered_{false};
    std::atomic<std::uint64_t> reconnects_{0};
    mutable std::mutex mutex_;
    std::optional<std::string> other_answer_;
    std::string last_cause_;
};

/// Body bytes one download stream has received in answers checked to be Tachline's.
struct DownloadCounter {
    alignas(64) std::atomic<std::uint64_t> bytes{0};
};

/// What the server has received from one upload stream: body bytes written to the socket
/// minus those still in its send queue, so a deep send buffer cannot inflate a slow link;
/// a request's bytes count only once the server has answered it 200.
class UploadCounter {
public:
    /// Bytes the server has received, read from any thread.
    std::uint64_t received();
    /// A connection of the stream is open on this socket (its descriptor where the system
    /// can tell its unsent bytes, else -1).
    void open(int socket);
    /// A new request starts on the connection; its bytes wait for its answer.
    void request_started();
    /// Body bytes handed to the socket.
    void wrote(std::uint64_t bytes);
    /// The current request was answered 200: its bytes count.
    void answered();
    /// The connection is about to close: what it delivered in answered requests stays counted.
    void close();

private:
    /// Received bytes of the open connection that count; the lock is held.
    std::uint64_t delivered() const;

    std::mutex mutex_;
    int socket_ = -1;
    bool open_ = false;
    /// Bytes of closed connections, body bytes written on the open one, and those of them
    /// that belong to the request not answered yet.
    std::uint64_t closed_ = 0, written_ = 0, unanswered_ = 0;
    bool answered_ = false;
    /// The largest count received() has returned.
    std::uint64_t reported_ = 0;
};

/// A download stream: after the delay, GET /downloading again and again, reconnecting when
/// the connection is lost, until the coroutine is destroyed.
net::awaitable<void> download_stream(const Server& server, std::chrono::milliseconds delay, DownloadCounter& counter,
                                     StreamEvents& events);

/// An upload stream: after the delay, POST /upload with 30 MiB of zeros again and again.
net::awaitable<void> upload_stream(const Server& server, std::chrono::milliseconds delay, UploadCounter& counter,
                                   StreamEvents& events);

}  // namespace tachline::client
