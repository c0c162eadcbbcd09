#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/asio/ip/tcp.hpp>

/// What an upload stream can learn of the bytes its socket still holds unsent, which each
/// system tells differently or not at all.
namespace tachline::client {

/// The size of the pieces an upload body is handed to the socket in.
std::size_t send_piece_size();

/// Readies a new upload connection: the handle for unsent_bytes, or -1 where the system
/// cannot count them; the send buffer is then kept to one piece, so that little waits unsent.
int watch_send_queue(boost::asio::ip::tcp::socket& socket);

/// Bytes handed to the socket that the peer has not acknowledged yet, 0 when unknown.
std::uint64_t unsent_bytes(int handle);

}  // namespace tachline::client
