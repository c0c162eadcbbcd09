/*
 * Discards incoming bytes by reading them into a scratch buffer that each read overwrites. One
 * call makes one read, so a 1 MiB limit takes at least four calls of up to 256 KiB.
 */
#include "server/http/discard_socket.hpp"

#include <algorithm>

#include <boost/asio/buffer.hpp>

#include "common/use_tuple.hpp"

namespace tachline::http {

namespace {

constexpr std::size_t scratch_size = 256 * 1024;

}  // namespace

net::awaitable<std::pair<boost::system::error_code, std::size_t>> SocketDiscarder::discard(net::ip::tcp::socket& socket,
                                                                                           std::uint64_t limit) {
    // Kept between calls until release(), so that only the first read allocates.
    if (!scratch_) scratch_ = std::make_unique<char[]>(scratch_size);
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(limit, scratch_size));
    auto [ec, n] = co_await socket.async_read_some(net::buffer(scratch_.get(), wanted), use_tuple);
    co_return std::pair{ec, n};
}

}  // namespace tachline::http
