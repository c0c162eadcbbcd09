#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/router.hpp"
#include "http/workers.hpp"

namespace tachline::http {

/// Accepts connections on the calling thread for ever and serves each on the workers.
[[noreturn]] void serve(net::io_context& context, net::ip::tcp::acceptor& listener, const Router& router,
                        WorkerPool& workers);

}  // namespace tachline::http
