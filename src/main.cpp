// Tachline: a self-contained speed-test server for the local network.

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "app/deadlines.hpp"
#include "app/routes.hpp"
#include "console.hpp"
#include "http/server.hpp"
#include "process.hpp"
#include "startup/banner.hpp"
#include "startup/interfaces.hpp"
#include "startup/listener.hpp"
#include "startup/runtime.hpp"

namespace net = boost::asio;

int main() {
    tachline::prepare_process();
    // The caps are the start's descriptor limit's, read before the ready line says the server is up.
    const auto caps = tachline::http::ConnectionCaps::for_descriptors(tachline::open_file_limit());

    std::optional<net::io_context> context;
    std::optional<tachline::http::WorkerPool> workers;
    try {
        context.emplace(1);
        workers.emplace(tachline::startup::worker_threads);
    } catch (const std::exception& e) {
        tachline::console::err(std::string("Failed building the Runtime: ") + e.what() + "\n");
        std::abort();
    }

    tachline::startup::print_banner();
    tachline::startup::print_network_interfaces();
    tachline::startup::BoundListener listener = tachline::startup::bind_with_port_fallback(*context);
    const tachline::http::Router router = tachline::app::build_router();
    tachline::startup::print_server_ready(listener.address);
    tachline::console::start_report_writer();
    tachline::http::serve(*context, listener.acceptor, router, *workers, tachline::app::connection_deadlines(),
                          caps);
}
