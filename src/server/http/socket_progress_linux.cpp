/*
 * Reads a TCP socket's acknowledged byte count from the kernel.
 */
#include "server/http/socket_progress.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tachline::http {

std::optional<std::uint64_t> bytes_acknowledged(std::intptr_t native_socket) {
    // Zeroed because an older kernel may fill in only a shorter struct, which leaves the count at
    // 0.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(static_cast<int>(native_socket), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    return info.tcpi_bytes_acked;
}

}  // namespace tachline::http
