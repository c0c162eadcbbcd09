#include "http/discard_socket.hpp"

#include <algorithm>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/socket.h>
#define TACHLINE_DISCARD_IN_KERNEL 1
#endif

namespace tachline::http {

namespace {

constexpr std::size_t scratch_size = 256 * 1024;
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

}  // namespace

#if defined(TACHLINE_DISCARD_IN_KERNEL)

// Linux drops TCP data in the kernel when recv is given MSG_TRUNC: nothing is copied.
net::awaitable<std::pair<boost::system::error_code, std::size_t>> SocketDiscarder::discard(net::ip::tcp::socket& socket,
                                                                                           std::uint64_t limit) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::uint64_t{1} << 30));
    for (;;) {
        const ssize_t n = ::recv(socket.native_handle(), nullptr, wanted, MSG_TRUNC | MSG_DONTWAIT);
        if (n > 0) co_return std::pair{boost::system::error_code{}, static_cast<std::size_t>(n)};
        if (n == 0) co_return std::pair{boost::system::error_code(net::error::eof), std::size_t{0}};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            co_return std::pair{boost::system::error_code(errno, boost::system::system_category()), std::size_t{0}};
        }
        auto [ec] = co_await socket.async_wait(net::ip::tcp::socket::wait_read, use_tuple);
        if (ec) co_return std::pair{ec, std::size_t{0}};
    }
}

#else

net::awaitable<std::pair<boost::system::error_code, std::size_t>> SocketDiscarder::discard(net::ip::tcp::socket& socket,
                                                                                           std::uint64_t limit) {
    if (!scratch_) scratch_ = std::make_unique<char[]>(scratch_size);
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(limit, scratch_size));
    auto [ec, n] = co_await socket.async_read_some(net::buffer(scratch_.get(), wanted), use_tuple);
    co_return std::pair{ec, n};
}

#endif

}  // namespace tachline::http
