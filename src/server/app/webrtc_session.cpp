/*
 * Opens a data channel session from a page's offer. The request passes a chain of checks: the
 * service and the UDP port must exist, or the answer is 503; the body must be a JSON object with
 * an sdp string and the service must accept the offer, or it is 400. Only then are the session's
 * answer, its token in hex and the message size limit returned. A build without WebRTC replaces
 * the chain with the same 503.
 */
#include "server/app/webrtc_session.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "protocol/udp_wire.hpp"
#include "server/udp/responder.hpp"
#ifdef TACHLINE_WEBRTC_ENABLED
#include "server/webrtc/limits.hpp"
#include "server/webrtc/service.hpp"
#endif

namespace tachline::app {

namespace {

using status = http::beast::http::status;

constexpr std::string_view unavailable_text = "WebRTC is not available on this server";

http::Response json_answer(status code, std::string body) {
    auto text = std::make_shared<std::string>(std::move(body));
    http::Response response{.status = code, .content_type = "application/json", .body_kind = http::BodyKind::bytes};
    response.bytes = *text;
    response.owned = std::move(text);
    // Each answer opens a session of its own: a cache must never hand one out again.
    response.extra_fields = "Cache-Control: no-store\r\n";
    return response;
}

// The JSON library escapes quotes and control characters in the text; its dump() throws on invalid
// UTF-8.
http::Response error_answer(status code, std::string_view text) {
    return json_answer(code, nlohmann::json{{"error", text}}.dump());
}

}  // namespace

http::Response serve_webrtc_session(const http::Request& request) {
#ifdef TACHLINE_WEBRTC_ENABLED
    webrtc::Service* service = webrtc::service();
    const std::optional<std::uint16_t> port = udp::service_port();
    if (service == nullptr || !port) return error_answer(status::service_unavailable, unavailable_text);
    // With exceptions turned off, a parse failure comes back as a discarded value. Valid JSON that
    // is no object, such as [1], gets the same 400.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return error_answer(status::bad_request, "The body is not JSON.");
    const auto sdp = body.find("sdp");
    // get_ref() below throws on any other type, so the check comes first.
    if (sdp == body.end() || !sdp->is_string())
        return error_answer(status::bad_request, "The body has no \"sdp\" string.");
    auto opened = service->open(sdp->get_ref<const std::string&>(), request.peer.address(), request.local.address(),
                                *port, webrtc::Clock::now());
    if (const auto* refusal = std::get_if<webrtc::sdp::Refusal>(&opened))
        return error_answer(status::bad_request, refusal->text);
    const auto& session = std::get<webrtc::Opened>(opened);
    return json_answer(status::ok, nlohmann::json{{"sdp", session.answer},
                                                  {"token", protocol::udp::token_hex(session.token)},
                                                  {"max_size", webrtc::max_message_size}}
                                       .dump());
#else
    (void)request;
    return error_answer(status::service_unavailable, unavailable_text);
#endif
}

}  // namespace tachline::app
