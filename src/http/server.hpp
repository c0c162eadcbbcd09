#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/deadlines.hpp"
#include "http/router.hpp"
#include "http/workers.hpp"

namespace tachline::http {

/// Connections one client address may hold at once; one more is closed at once.
inline constexpr std::size_t connections_per_address = 256;

/// Accepts connections on the calling thread for ever and serves each on the workers.
[[noreturn]] void serve(net::io_context& context, net::ip::tcp::acceptor& listener, const Router& router,
                        WorkerPool& workers, Deadlines deadlines);

}  // namespace tachline::http
