// Tachline: a self-contained speed-test server for the local network.

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "common/console.hpp"
#include "server/app/deadlines.hpp"
#include "server/app/results.hpp"
#include "server/app/routes.hpp"
#include "server/http/server.hpp"
#include "server/process.hpp"
#include "server/report/report_queue.hpp"
#include "server/startup/banner.hpp"
#include "server/startup/interfaces.hpp"
#include "server/startup/listener.hpp"
#include "server/startup/open_urls.hpp"
#include "server/startup/runtime.hpp"
#include "server/udp/responder.hpp"
#include "server/udp/token_store.hpp"
#ifdef TACHLINE_WEBRTC_ENABLED
#include "server/webrtc/service.hpp"
#endif

namespace net = boost::asio;

// Brings the server up in a fixed order and then hands this thread to serve(). The process is
// prepared first, then the event loop and worker threads are built, the TCP listener is bound, and
// UDP is started on the port the listener got. Failing to build the loops or threads ends the
// process, while a missing UDP responder or WebRTC service only reduces what is offered.
int main() {
    // On POSIX this raises the soft descriptor limit to the hard one, so it must run before
    // open_file_limit() reads the limit for the caps.
    tachline::prepare_process();
    // The caps are the start's descriptor limit's, read before the ready line says the server is up.
    const auto caps = tachline::http::ConnectionCaps::for_descriptors(tachline::open_file_limit());

    // Optionals let the construction sit inside the try block while both objects outlive it.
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
    // Read back from the listener, since the fallback may have bound another port than the first
    // one tried.
    const std::uint16_t port = listener.address.port();
    boost::system::error_code udp_failure;
    // Stays null when WebRTC is compiled out or its service fails to construct.
    tachline::udp::DatagramHandler* datagram_handler = nullptr;
#ifdef TACHLINE_WEBRTC_ENABLED
    // The data channels share the UDP socket; without a certificate there are none.
    std::unique_ptr<tachline::webrtc::Service> webrtc;
    try {
        webrtc = std::make_unique<tachline::webrtc::Service>(tachline::udp::token_store(),
                                                              tachline::app::webrtc_timeouts());
        datagram_handler = webrtc.get();
    } catch (const std::exception& e) {
        tachline::console::err(std::string("WebRTC is not available: ") + e.what() + "\n");
    }
#endif
    // Lives as long as the process: serve() never returns.
    const std::unique_ptr<tachline::udp::Responder> responder = tachline::udp::Responder::start(
        port, !listener.address.address().is_v6(), tachline::udp::token_store(), udp_failure, datagram_handler);
    // Published only once a responder exists, so the port is never set for a socket that failed to
    // open.
    if (responder) tachline::udp::set_service_port(port);
#ifdef TACHLINE_WEBRTC_ENABLED
    if (responder) tachline::webrtc::set_service(webrtc.get());
#endif
    const tachline::http::Router router = tachline::app::build_router();
    tachline::startup::print_server_ready(listener.address);
    if (!responder) tachline::console::out(tachline::startup::udp_unbound_text(port, udp_failure));
    tachline::startup::print_open_urls(listener.address, tachline::app::results_key());
    // Has to come before serve(), which does not return.
    tachline::console::start_report_writer();
    tachline::http::serve(*context, listener.acceptor, router, *workers, tachline::app::connection_deadlines(),
                          caps);
}
