#include "harness/fake_server.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tachline::testing {

namespace {

/// One chunk of a streamed zero body.
const std::string zero_chunk = "10000\r\n" + std::string(65536, '\0') + "\r\n";

/// Closes with a reset, as the kernel does for a killed process with unread data.
void reset(int fd) {
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

/// Ends the connection gracefully though the peer is still sending: a close with unread
/// data would reset it and could take the answer with it.
void linger_close(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    ::close(fd);
}

/// The Content-Length of a request head, 0 when it has none.
std::uint64_t content_length(const std::string& head) {
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        static const std::string name = "content-length:";
        if (head.size() < at + 2 + name.size()) break;
        std::string field = head.substr(at + 2, name.size());
        for (char& c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (field == name) return std::strtoull(head.c_str() + at + 2 + name.size(), nullptr, 10);
    }
    return 0;
}

}  // namespace

FakeServer::FakeServer(FakeBehaviour behaviour) : behaviour_(std::move(behaviour)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("fake server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeServer::FakeServer(std::string probe_response, std::string other_response, bool close_after_other)
    : FakeServer(FakeBehaviour{.probe = std::move(probe_response),
                               .download = other_response,
                               .upload = other_response,
                               .report = other_response,
                               .close_after_answer = close_after_other}) {}

FakeServer::~FakeServer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    if (listener_ >= 0) ::close(listener_);
}

std::vector<std::string> FakeServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::chrono::steady_clock::time_point> FakeServer::request_times() {
    std::lock_guard lock(mutex_);
    return request_times_;
}

void FakeServer::kill() { killed_ = true; }

void FakeServer::accept_loop() {
    while (!stopping_) {
        if (killed_ || refusing_) {
            // Refused from now on, as a port nobody listens on.
            if (listener_ >= 0) ::close(listener_);
            listener_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections_.emplace_back([this, fd] { serve(fd); });
    }
}

bool FakeServer::send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        if (stopping_ || killed_) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    return true;
}

void FakeServer::serve(int fd) {
    std::string in;
    std::uint64_t body_left = 0;
    std::uint64_t download_sent = 0;
    bool reading = true, open = true;
    while (open && !stopping_ && !killed_) {
        pollfd p{fd, POLLIN, 0};
        if (!reading || ::poll(&p, 1, 20) <= 0) {
            if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, static_cast<std::size_t>(n));
        for (;;) {
            if (body_left > 0) {
                const std::uint64_t skipped = std::min<std::uint64_t>(body_left, in.size());
                in.erase(0, skipped);
                body_left -= skipped;
                if (body_left > 0) break;
            }
            const std::size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos) break;
            const std::string head = in.substr(0, end + 2);
            const std::string line = head.substr(0, head.find("\r\n"));
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(line);
                request_times_.push_back(std::chrono::steady_clock::now());
            }
            in.erase(0, end + 4);
            const bool probe = line.rfind("GET /upload", 0) == 0;
            const bool upload = line.rfind("POST /upload", 0) == 0;
            const bool report = line.rfind("GET /result", 0) == 0;
            const std::string& response = probe    ? behaviour_.probe
                                          : upload ? behaviour_.upload
                                          : report ? behaviour_.report
                                                   : behaviour_.download;
            const std::string& interim = probe    ? behaviour_.interim.probe
                                         : upload ? behaviour_.interim.upload
                                         : report ? behaviour_.interim.report
                                                  : behaviour_.interim.download;
            if (upload) {
                body_left = content_length(head);
                if (!behaviour_.read_upload_bodies) reading = false;
            }
            if (behaviour_.silent || (upload && !behaviour_.answer_uploads)) continue;
            if (probe && behaviour_.probe_delay.count() > 0) std::this_thread::sleep_for(behaviour_.probe_delay);
            if (response.empty() || !send_all(fd, interim + response)) {
                open = false;
                break;
            }
            if (probe && behaviour_.refuse_after_probes > 0 && ++probes_ == behaviour_.refuse_after_probes) refusing_ = true;
            if (!probe && !upload && !report) {
                download_sent += response.size();
                while (behaviour_.stream_zeros && !killed_ && !stopping_) {
                    if (behaviour_.reset_after > 0 && download_sent >= behaviour_.reset_after) break;
                    if (!send_all(fd, zero_chunk)) break;
                    download_sent += zero_chunk.size();
                }
                if (behaviour_.reset_after > 0 && download_sent >= behaviour_.reset_after) {
                    reset(fd);
                    return;
                }
                if (behaviour_.stream_zeros) open = false;
            }
            if (!probe && behaviour_.close_after_answer) {
                linger_close(fd);
                return;
            }
            if (!open || !reading) break;
        }
    }
    if (killed_) {
        reset(fd);
    } else {
        ::close(fd);
    }
}

}  // namespace tachline::testing
