/*
 * Builds the table that ties paths and verbs to their handlers. Downloads, posted uploads and the
 * result request go to handlers that share the transfer spans, so that a test's requests are
 * brought together when its result is filed. The live feed and the probe WebSocket are added by
 * calls of their own and take the same message limit. The fault route exists only where
 * TACHLINE_FAULT_ROUTE is defined.
 */
#include "server/app/routes.hpp"

#include <stdexcept>

#include "protocol/protocol.hpp"
#include "protocol/udp_wire.hpp"
#include "server/app/download.hpp"
#include "server/app/probe_socket.hpp"
#include "server/app/results.hpp"
#include "server/app/upload.hpp"
#include "server/app/udp_session.hpp"
#include "server/app/upload_tally.hpp"
#include "server/app/webrtc_session.hpp"
#include "server/assets/static_files.hpp"
#include "server/report/result.hpp"

namespace tachline::app {

#ifdef TACHLINE_FAULT_ROUTE
namespace {

// Only in the test build: a handler that fails, to show that a failure ends its connection only.
[[noreturn]] http::Response fail(const http::Request&) { throw std::runtime_error("fault route"); }

}  // namespace
#endif

http::Router build_router() {
    using boost::beast::http::verb;
    http::Router router;
    router.add(protocol::index_path, verb::get, &assets::serve_index);
    router.add(protocol::download_path, verb::get, &tracked_download);
    router.add(protocol::upload_path, verb::post, &tracked_upload);
    // The same path under GET does not pass through tracked_upload.
    router.add(protocol::upload_path, verb::get, &receive_upload);
    router.add(protocol::received_path, verb::get, &serve_received);
    // Closes the span that the tracked handlers above keep for the sender's address.
    router.add(protocol::result_path, verb::get, &record_result);
    router.add(protocol::udp::udp_path, verb::get, &serve_udp_session);
    router.add(protocol::webrtc_path, verb::post, &serve_webrtc_session, protocol::webrtc_offer_limit);
    router.add(protocol::results_path, verb::get, &serve_results_page);
    router.add(protocol::results_json_path, verb::get, &serve_results_json);
    router.add(protocol::results_csv_path, verb::get, &serve_results_csv);
    router.add_feed(protocol::results_live_path, &open_results_feed, protocol::probe_message_max_bytes);
    router.add_websocket(protocol::probe_socket_path, &echo_probe, protocol::probe_message_max_bytes);
    router.add("/{*path}", verb::get, &assets::serve_path);
#ifdef TACHLINE_FAULT_ROUTE
    router.add("/fault", verb::get, &fail);
#endif
    return router;
}

}  // namespace tachline::app
