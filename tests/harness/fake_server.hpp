#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tachline::testing {

/// An answer of Tachline's to a latency probe.
inline const std::string empty_200 = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";

/// How a FakeServer answers each kind of request. Every text is a whole response sent as
/// soon as the request's head is in; an empty one closes the connection instead.
struct FakeBehaviour {
    /// GET /upload (the latency probes).
    std::string probe = empty_200;
    /// GET /downloading, and every request no other field covers.
    std::string download;
    /// POST /upload.
    std::string upload;
    /// GET /result.
    std::string report = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nOK";
    /// After the download text, 64 KiB chunks of zeros until the connection or the server ends.
    bool stream_zeros = false;
    /// Whether the body of a POST is read; if not, nothing more is read from its connection.
    bool read_upload_bodies = true;
    /// Whether a POST is answered at all (its body is read either way).
    bool answer_uploads = true;
    /// Reads every request and answers none.
    bool silent = false;
    /// Resets a connection (RST) once it has sent this many bytes in download answers; 0 never.
    std::uint64_t reset_after = 0;
    /// Closes the connection after each answer that is not a probe's, as a web server does
    /// after an error: no more writes, what comes is read for a moment, then the close.
    bool close_after_answer = false;
    /// After this many probes the port is closed: new connections are refused; 0 never.
    int refuse_after_probes = 0;
    /// Interim answers (1xx) per kind of request, sent whole before the answer, in the same
    /// write, as a proxy in front of a server may pass them on.
    struct {
        std::string probe, download, upload, report;
    } interim;
    /// How long after its request's head is in a probe's interim answers and answer are sent.
    std::chrono::milliseconds probe_delay{0};
};

/// A small HTTP server on 127.0.0.1 that is not Tachline, or is a broken one: it answers as
/// its behaviour says and records the request lines.
class FakeServer {
public:
    explicit FakeServer(FakeBehaviour behaviour);
    /// The probes get one answer, every other request another (closing after it when set).
    FakeServer(std::string probe_response, std::string other_response, bool close_after_other = false);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }
    /// Request lines received so far.
    std::vector<std::string> requests();
    /// When each of them came in, in the same order.
    std::vector<std::chrono::steady_clock::time_point> request_times();
    /// Goes away as a killed server does: open connections are reset, new ones refused.
    void kill();

private:
    void accept_loop();
    void serve(int fd);
    /// Sends the text whole; false when the connection or the server has ended.
    bool send_all(int fd, const std::string& text);

    FakeBehaviour behaviour_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false}, killed_{false}, refusing_{false};
    std::atomic<int> probes_{0};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::chrono::steady_clock::time_point> request_times_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace tachline::testing
