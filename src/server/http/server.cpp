#include "server/http/server.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/console.hpp"
#include "common/use_tuple.hpp"
#include "server/http/address_limit.hpp"
#include "server/http/connection.hpp"
#include "server/http/connection_failure.hpp"
#include "server/http/exception_text.hpp"

namespace tachline::http {

namespace {

using tcp = net::ip::tcp;

/// Completion of the accept loop: without it nothing is served, so its failure ends the process.
struct AbortOnException {
    void operator()(const std::exception_ptr& failure) const {
        if (!failure) return;
        console::err("unrecoverable error: " + exception_text(failure) + "\n");
        std::abort();
    }
};

/// Completion of one connection: whatever ended it ends nothing else. Its socket closed as
/// its frame went; the worker's event loop goes on with the other connections.
struct LogException {
    void operator()(const std::exception_ptr& failure) const {
        if (failure) report_connection_failure(failure);
    }
};

// A client that gave up before its connection was taken costs nothing; anything else
// (out of descriptors or buffers) eases off for a second before the next try.
bool skippable(const boost::system::error_code& ec) {
    return ec == net::error::connection_refused || ec == net::error::connection_reset ||
           ec == net::error::connection_aborted;
}

net::awaitable<void> serve_admitted(tcp::socket socket, const Router& router, Deadlines deadlines,
                                    AddressLimit::Lease lease) {
    co_await serve_connection(std::move(socket), router, deadlines, &lease.slot());
}

// The idle connection is closed on its own event loop; one that has become busy in the
// meantime stays, and counts again.
void evict_for_another(AddressLimit& limit, std::shared_ptr<ConnectionSlot> slot) {
    const net::any_io_executor executor = slot->executor;
    try {
        net::post(executor, [&limit, slot = std::move(slot)] {
            if (!slot->evict || !slot->evict()) limit.kept(*slot);
        });
    } catch (const std::exception& e) {
        console::err(std::string("idle connection not closed: ") + e.what() + "\n");
    }
}

net::awaitable<void> accept_loop(tcp::acceptor& listener, const Router& router, WorkerPool& workers,
                                 Deadlines deadlines, ConnectionCaps caps) {
    net::steady_timer pause(co_await net::this_coro::executor);
    // Lives as long as the loop, which never ends: the connections' leases refer to it.
    AddressLimit limit(caps);
    for (;;) {
        auto [ec, socket] = co_await listener.async_accept(workers.next(), use_tuple);
        if (ec) {
            if (skippable(ec)) continue;
            pause.expires_after(std::chrono::seconds(1));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        if (ec) continue;
        const auto executor = socket.get_executor();
        std::optional<AddressLimit::Admission> admission;
        admission.emplace(limit.admit(peer.address(), executor, std::chrono::steady_clock::now()));
        // A burst of newcomers can outrun the closes made for them on busy event loops: the
        // accepting waits for those closes rather than refuse.
        for (int waited = 0; admission->closing_in_flight && waited < closing_wait_ms; ++waited) {
            pause.expires_after(std::chrono::milliseconds(1));
            co_await pause.async_wait(use_tuple);
            admission.emplace(limit.admit(peer.address(), executor, std::chrono::steady_clock::now()));
        }
        if (admission->evict) evict_for_another(limit, std::move(admission->evict));
        std::optional<AddressLimit::Lease>& lease = admission->lease;
        if (!lease) continue;
        // Starting a connection can fail only for want of memory: that connection is lost,
        // the others and the accepting go on.
        try {
            net::co_spawn(executor, serve_admitted(std::move(socket), router, deadlines, std::move(*lease)),
                          LogException{});
        } catch (const std::exception& e) {
            console::err(std::string("connection not started: ") + e.what() + "\n");
        }
    }
}

}  // namespace

void serve(net::io_context& context, tcp::acceptor& listener, const Router& router, WorkerPool& workers,
           Deadlines deadlines, ConnectionCaps caps) {
    net::co_spawn(context, accept_loop(listener, router, workers, deadlines, caps), AbortOnException{});
    for (;;) context.run();
}

}  // namespace tachline::http
