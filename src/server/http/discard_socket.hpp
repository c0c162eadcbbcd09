#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tachline::http {

namespace net = boost::asio;

/// Throws away bytes arriving on a socket, up to a limit, without keeping them.
class SocketDiscarder {
public:
    /// Waits for data and discards at most limit bytes of it; returns how many went.
    net::awaitable<std::pair<boost::system::error_code, std::size_t>> discard(net::ip::tcp::socket& socket,
                                                                              std::uint64_t limit);

    /// Frees the read buffer, if the portable path made one.
    void release() { scratch_.reset(); }

private:
    /// Read buffer of the portable path; made on first use.
    std::unique_ptr<char[]> scratch_;
};

}  // namespace tachline::http
