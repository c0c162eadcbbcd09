#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/router.hpp"

namespace tachline::http {

/// Accepts connections on the calling thread for ever and serves each on the workers.
[[noreturn]] void serve(net::io_context& context, net::ip::tcp::acceptor& listener, const Router& router,
                        net::thread_pool& workers);

}  // namespace tachline::http
