#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/http/address_limit.hpp"
#include "server/http/deadlines.hpp"
#include "server/http/router.hpp"

namespace tachline::http {

/// Largest request head accepted; a longer one is answered 431.
inline constexpr std::uint32_t request_head_limit = 64 * 1024;

/// Largest chunk-size line with its extensions, or trailer section, of a chunked body; a
/// longer one is answered 400 and ends the connection.
inline constexpr std::size_t chunk_framing_limit = 4 * 1024;

/// Serves the requests of one connection, in order, until either side closes it, it misses a
/// deadline, or, idle, it is closed for another through its slot (when it has one).
net::awaitable<void> serve_connection(net::ip::tcp::socket socket, const Router& router, Deadlines deadlines,
                                      ConnectionSlot* slot = nullptr);

}  // namespace tachline::http
