#include "fake_server.hpp"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tachline::testing {

FakeServer::FakeServer(std::string probe_response, std::string other_response, bool close_after_other)
    : probe_response_(std::move(probe_response)),
      other_response_(std::move(other_response)),
      close_after_other_(close_after_other) {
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

FakeServer::~FakeServer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
}

std::vector<std::string> FakeServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeServer::serve(int fd) {
    std::string in;
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, static_cast<std::size_t>(n));
        // Request bodies are not expected: the client only reaches the probes here.
        std::size_t end;
        bool closed = false;
        while ((end = in.find("\r\n\r\n")) != std::string::npos) {
            const std::string line = in.substr(0, in.find("\r\n"));
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(line);
            }
            in.erase(0, end + 4);
            const bool probe = line.rfind("GET /upload?", 0) == 0;
            const std::string& response = probe ? probe_response_ : other_response_;
            if (response.empty() || ::send(fd, response.data(), response.size(), MSG_NOSIGNAL) < 0 ||
                (!probe && close_after_other_)) {
                closed = true;
                break;
            }
        }
        if (closed) break;
    }
    ::close(fd);
}

}  // namespace tachline::testing
