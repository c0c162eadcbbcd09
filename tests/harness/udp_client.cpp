#include "harness/udp_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

namespace tachline::testing {

UdpClient::UdpClient(const char* source, std::uint16_t port) {
    const bool v6 = std::string(source).find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int buffer = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    bool ok = false;
    if (v6) {
        sockaddr_in6 from{}, to{};
        from.sin6_family = to.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, source, &from.sin6_addr);
        to.sin6_addr = in6addr_loopback;
        to.sin6_port = htons(port);
        ok = ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
             ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    } else {
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        to.sin_port = htons(port);
        ok = ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
             ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    EXPECT_TRUE(ok) << "UDP socket from " << source;
}

UdpClient::~UdpClient() { ::close(fd_); }

boost::asio::ip::udp::endpoint UdpClient::local() const {
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    if (a.ss_family == AF_INET6) {
        const auto& s = reinterpret_cast<const sockaddr_in6&>(a);
        boost::asio::ip::address_v6::bytes_type bytes;
        std::copy(std::begin(s.sin6_addr.s6_addr), std::end(s.sin6_addr.s6_addr), bytes.begin());
        return {boost::asio::ip::address_v6(bytes), ntohs(s.sin6_port)};
    }
    const auto& s = reinterpret_cast<const sockaddr_in&>(a);
    return {boost::asio::ip::address_v4(ntohl(s.sin_addr.s_addr)), ntohs(s.sin_port)};
}

void UdpClient::send(const std::vector<std::uint8_t>& datagram) {
    while (::send(fd_, datagram.data(), datagram.size(), 0) < 0 && (errno == ENOBUFS || errno == EAGAIN || errno == EINTR))
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

std::optional<std::vector<std::uint8_t>> UdpClient::receive(std::chrono::milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    std::vector<std::uint8_t> in(4096);
    const ssize_t n = ::recv(fd_, in.data(), in.size(), 0);
    if (n < 0) return std::nullopt;
    in.resize(static_cast<std::size_t>(n));
    return in;
}

std::vector<std::vector<std::uint8_t>> UdpClient::receive_all(std::chrono::milliseconds quiet) {
    std::vector<std::vector<std::uint8_t>> all;
    while (auto d = receive(quiet)) all.push_back(std::move(*d));
    return all;
}

UdpPortHolder::UdpPortHolder(std::uint16_t port, std::chrono::milliseconds wait) {
    v4_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    v6_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    const int one = 1;
    ::setsockopt(v6_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // The server of the test before may still be letting the port go (under Wine its sockets
    // outlive the process for a moment): up to `wait` for it.
    const auto limit = std::chrono::steady_clock::now() + wait;
    bool v4_bound = false, v6_bound = false;
    do {
        v4_bound = v4_bound || ::bind(v4_, reinterpret_cast<sockaddr*>(&a4), sizeof a4) == 0;
        v6_bound = v6_bound || ::bind(v6_, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0;
        if (v4_bound && v6_bound) break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < limit);
    held_ = v4_bound && v6_bound;
}

bool wait_until_udp_port_free(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto limit = std::chrono::steady_clock::now() + timeout;
    while (true) {
        {
            const UdpPortHolder probe(port, 0ms);
            if (probe.held()) return true;
        }
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(20ms);
    }
}

UdpPortHolder::~UdpPortHolder() {
    ::close(v4_);
    ::close(v6_);
}

}  // namespace tachline::testing
