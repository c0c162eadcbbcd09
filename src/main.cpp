// Tachline: a self-contained speed-test server for the local network.

#include <csignal>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "console.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "startup/banner.hpp"
#include "startup/interfaces.hpp"
#include "startup/listener.hpp"

namespace net = boost::asio;

namespace {

/// Worker threads serving connections, whatever the machine.
constexpr std::size_t WORKER_THREADS = 8;

// Thousands of browsers' connections need more descriptors than the usual soft limit.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main() {
    // A vanished client or a closed console must never end the server.
    std::signal(SIGPIPE, SIG_IGN);
    raise_open_file_limit();

    std::optional<net::io_context> context;
    std::optional<net::thread_pool> workers;
    try {
        context.emplace(1);
        workers.emplace(WORKER_THREADS);
    } catch (const std::exception& e) {
        tachline::console::err(std::string("Failed building the Runtime: ") + e.what() + "\n");
        std::abort();
    }

    tachline::startup::print_banner();
    tachline::startup::print_network_interfaces();
    tachline::startup::BoundListener listener = tachline::startup::bind_with_port_fallback(*context);
    const tachline::http::Router router = tachline::http::build_router();
    tachline::startup::print_server_ready(listener.address);
    tachline::http::serve(*context, listener.acceptor, router, *workers);
}
