#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/address_limit.hpp"
#include "http/deadlines.hpp"
#include "http/router.hpp"
#include "http/workers.hpp"

namespace tachline::http {

/// Accepts connections on the calling thread for ever and serves each on the workers, as many
/// as the caps let in; one refused is closed at once.
[[noreturn]] void serve(net::io_context& context, net::ip::tcp::acceptor& listener, const Router& router,
                        WorkerPool& workers, Deadlines deadlines, ConnectionCaps caps);

}  // namespace tachline::http
