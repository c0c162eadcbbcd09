#include "startup/listener.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "os_error.hpp"

namespace tachline::startup {

boost::system::error_code open_listener(net::ip::tcp::acceptor& acceptor, std::uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return errno_error_code();

    boost::system::error_code ec;
    const int flags = ::fcntl(fd, F_GETFL, 0);
    const int off = 0;
    const int on = 1;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
    // Address reuse lets a restarted server take its port back from the connections of the
    // one before it, still closing (TIME-WAIT); it never lets two listeners share a port.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) < 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(fd, listen_backlog) < 0) {
        ec = errno_error_code();
        ::close(fd);
        return ec;
    }
    acceptor.assign(net::ip::tcp::v6(), fd, ec);
    if (ec) ::close(fd);
    return ec;
}

}  // namespace tachline::startup
