/*
 * Discards incoming bytes by trying recv first and waiting for readability only when nothing is
 * there, then trying again. The caller gets a count, end of file or an error.
 */
#include "server/http/discard_socket.hpp"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>

#include <boost/asio/error.hpp>

#include "common/os_error.hpp"
#include "common/use_tuple.hpp"

namespace tachline::http {

// Linux drops TCP data in the kernel when recv is given MSG_TRUNC: nothing is copied.
net::awaitable<std::pair<boost::system::error_code, std::size_t>> SocketDiscarder::discard(net::ip::tcp::socket& socket,
                                                                                           std::uint64_t limit) {
    // At most 1 GiB per call, so that the count fits size_t and ssize_t even at 32 bits.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::uint64_t{1} << 30));
    for (;;) {
        // MSG_DONTWAIT keeps the call from blocking the event loop's thread, whatever mode the
        // socket is in.
        const ssize_t n = ::recv(socket.native_handle(), nullptr, wanted, MSG_TRUNC | MSG_DONTWAIT);
        if (n > 0) co_return std::pair{boost::system::error_code{}, static_cast<std::size_t>(n)};
        // The peer has finished sending. A limit of 0 would also land here, so limit must be
        // positive.
        if (n == 0) co_return std::pair{boost::system::error_code(net::error::eof), std::size_t{0}};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            co_return std::pair{errno_error_code(), std::size_t{0}};
        }
        auto [ec] = co_await socket.async_wait(net::ip::tcp::socket::wait_read, use_tuple);
        if (ec) co_return std::pair{ec, std::size_t{0}};
    }
}

}  // namespace tachline::http
