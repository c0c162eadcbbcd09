#include "server/startup/listener.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/os_error.hpp"

namespace tachline::startup {

boost::system::error_code open_listener(net::ip::tcp::acceptor& acceptor, const net::ip::tcp::endpoint& address) {
    const bool dual_stack = address.address().is_v6();
    const int fd = ::socket(dual_stack ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return errno_error_code();

    boost::system::error_code ec;
    const int flags = ::fcntl(fd, F_GETFL, 0);
    const int off = 0;
    const int on = 1;
    // Address reuse lets a restarted server take its port back from the connections of the
    // one before it, still closing (TIME-WAIT); it never lets two listeners share a port.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        (dual_stack && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) < 0) ||
        ::bind(fd, address.data(), static_cast<socklen_t>(address.size())) < 0 ||
        ::listen(fd, listen_backlog) < 0) {
        ec = errno_error_code();
        ::close(fd);
        return ec;
    }
    acceptor.assign(address.protocol(), fd, ec);
    if (ec) ::close(fd);
    return ec;
}

}  // namespace tachline::startup
