#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/http/address_limit.hpp"
#include "server/http/deadlines.hpp"
#include "server/http/router.hpp"
#include "server/http/workers.hpp"

namespace tachline::http {

/// Accepts connections on the calling thread for ever and serves each on the workers, as many
/// as the caps let in; one refused is closed at once.
[[noreturn]] void serve(net::io_context& context, net::ip::tcp::acceptor& listener, const Router& router,
                        WorkerPool& workers, Deadlines deadlines, ConnectionCaps caps);

}  // namespace tachline::http
