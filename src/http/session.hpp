#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/router.hpp"

namespace tachline::http {

/// Largest request head accepted; a longer one is answered 431.
inline constexpr std::uint32_t REQUEST_HEAD_LIMIT = 64 * 1024;

/// Serves the requests of one connection, in order, until either side closes it.
net::awaitable<void> run_session(net::ip::tcp::socket socket, const Router& router);

}  // namespace tachline::http
