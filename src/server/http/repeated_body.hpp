#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

namespace tachline::http {

namespace net = boost::asio;

/// Writes a response head, then the block `repeats` times: as chunks (size line, block,
/// line end) and the last chunk when chunked, the bare bytes otherwise. By sendfile where the
/// system has it, without copying the block; by copy elsewhere. The block has static lifetime.
net::awaitable<boost::beast::error_code> write_repeated_block(net::ip::tcp::socket& socket, std::string_view head,
                                                              std::string_view block, std::uint64_t repeats,
                                                              bool chunked);

/// The same by writing the block from memory, on every system.
net::awaitable<boost::beast::error_code> write_repeated_block_by_copy(net::ip::tcp::socket& socket,
                                                                      std::string_view head, std::string_view block,
                                                                      std::uint64_t repeats, bool chunked);

/// The line that opens a chunk of that size: the size in lower-case hex, as Beast writes it.
std::string chunk_size_line(std::size_t size);
/// What follows a chunk's data, and the chunk that ends the body (no trailers).
inline constexpr std::string_view chunk_end = "\r\n";
inline constexpr std::string_view last_chunk = "0\r\n\r\n";

}  // namespace tachline::http
