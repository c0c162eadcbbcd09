#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace tachline::testing {

using namespace std::chrono_literals;

/// A UDP socket bound to a loopback address (IPv4, or IPv6 when it has a colon) and connected
/// to the server's port on the same family's loopback.
class UdpClient {
public:
    explicit UdpClient(const char* source = "127.0.0.1", std::uint16_t port = 3000);
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    int fd() const { return fd_; }
    /// The socket's own address and port, as the server sees them.
    boost::asio::ip::udp::endpoint local() const;
    /// Sends the datagram; a queue full for a moment (during a flood) makes it wait.
    void send(const std::vector<std::uint8_t>& datagram);
    /// The next datagram within the time, or none.
    std::optional<std::vector<std::uint8_t>> receive(std::chrono::milliseconds timeout);
    /// Every datagram that arrives until none has for the quiet time.
    std::vector<std::vector<std::uint8_t>> receive_all(std::chrono::milliseconds quiet = 300ms);

private:
    int fd_ = -1;
};

/// Holds a UDP port on both families (IPv6 without IPv4), so a server finds it taken; freed on
/// destruction. Waits up to `wait` for a port still taken.
class UdpPortHolder {
public:
    explicit UdpPortHolder(std::uint16_t port, std::chrono::milliseconds wait = 5s);
    ~UdpPortHolder();
    UdpPortHolder(const UdpPortHolder&) = delete;
    UdpPortHolder& operator=(const UdpPortHolder&) = delete;

    /// Whether both sockets were bound.
    bool held() const { return held_; }

private:
    int v4_ = -1, v6_ = -1;
    bool held_ = false;
};

/// Whether the UDP port is free on both families within the time (a server of an earlier
/// test may hold it for a moment after its end).
bool wait_until_udp_port_free(std::uint16_t port, std::chrono::milliseconds timeout = 5s);

}  // namespace tachline::testing
