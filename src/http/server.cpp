#include "http/server.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "console.hpp"
#include "http/session.hpp"

namespace tachline::http {

namespace {

using tcp = net::ip::tcp;

/// Completion of a detached task: an exception that escapes one is unrecoverable.
struct AbortOnException {
    void operator()(const std::exception_ptr& failure) const {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            console::err(std::string("unrecoverable error: ") + e.what() + "\n");
        } catch (...) {
            console::err("unrecoverable error\n");
        }
        std::abort();
    }
};

// A client that gave up before its connection was taken costs nothing; anything else
// (out of descriptors or buffers) eases off for a second before the next try.
bool skippable(const boost::system::error_code& ec) {
    return ec == net::error::connection_refused || ec == net::error::connection_reset ||
           ec == net::error::connection_aborted;
}

net::awaitable<void> accept_loop(tcp::acceptor& listener, const Router& router, WorkerPool& workers) {
    net::steady_timer pause(co_await net::this_coro::executor);
    for (;;) {
        auto [ec, socket] = co_await listener.async_accept(workers.next(), net::as_tuple(net::use_awaitable));
        if (ec) {
            if (skippable(ec)) continue;
            pause.expires_after(std::chrono::seconds(1));
            co_await pause.async_wait(net::as_tuple(net::use_awaitable));
            continue;
        }
        const auto executor = socket.get_executor();
        net::co_spawn(executor, run_session(std::move(socket), router), AbortOnException{});
    }
}

}  // namespace

void serve(net::io_context& context, tcp::acceptor& listener, const Router& router, WorkerPool& workers) {
    net::co_spawn(context, accept_loop(listener, router, workers), AbortOnException{});
    for (;;) context.run();
}

}  // namespace tachline::http
