#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tachline::testing {

/// A small HTTP server on 127.0.0.1 that is not Tachline: GET /upload gets one fixed answer,
/// every other request another, and request lines are recorded.
class FakeServer {
public:
    /// The full response texts; an empty one closes the connection instead, and so does
    /// every other response when close_after_other is set, once it is sent.
    FakeServer(std::string probe_response, std::string other_response, bool close_after_other = false);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }
    /// Request lines received so far.
    std::vector<std::string> requests();

private:
    void accept_loop();
    void serve(int fd);

    std::string probe_response_, other_response_;
    bool close_after_other_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace tachline::testing
