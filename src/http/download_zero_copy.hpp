#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

namespace tachline::http {

namespace net = boost::asio;

/// Whether this system can send the download body without copying it, from a sealed copy
/// of the framed zero block that the kernel hands to every socket by reference.
bool zero_copy_download_available();

/// Writes the response head, then the 240 chunks of zeros (chunk framing when chunked,
/// the bare bytes otherwise) without copying the block. Only when available.
net::awaitable<boost::beast::error_code> write_download_zero_copy(net::ip::tcp::socket& socket, std::string_view head,
                                                                  bool chunked);

}  // namespace tachline::http
