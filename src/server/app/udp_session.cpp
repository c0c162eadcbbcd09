/*
 * Answers a request for a UDP session. The port is looked up first, and without one the answer is
 * a 503 and no token is made. Otherwise a random token is stored with the asking address and the
 * time, then written into a small JSON object with the port and the limits. Both outcomes go
 * through one helper, which forbids caching them.
 */
#include "server/app/udp_session.hpp"

#include <memory>
#include <string>

#include "protocol/udp_wire.hpp"
#include "server/udp/responder.hpp"
#include "server/udp/token_store.hpp"

namespace tachline::app {

namespace wire = protocol::udp;

namespace {

http::Response json_answer(http::beast::http::status status, std::string body) {
    auto text = std::make_shared<std::string>(std::move(body));
    http::Response response{.status = status, .content_type = "application/json", .body_kind = http::BodyKind::bytes};
    // bytes only refers to the string, so it is set while text still points there; owned then
    // keeps the string alive.
    response.bytes = *text;
    response.owned = std::move(text);
    // Each answer is a token of its own: a cache must never hand one out again.
    response.extra_fields = "Cache-Control: no-store\r\n";
    return response;
}

}  // namespace

http::Response serve_udp_session(const http::Request& request) {
    using status = http::beast::http::status;
    const std::optional<std::uint16_t> port = udp::service_port();
    if (!port) return json_answer(status::service_unavailable, "{\"error\":\"" + std::string(wire::unavailable_text) + "\"}");
    const wire::Token token = udp::random_token();
    udp::token_store().add(token, request.peer.address(), udp::TokenStore::Clock::now());
    // Every value is digits or hex: nothing in them needs escaping.
    std::string body = "{";
    const auto field = [&body](std::string_view key, std::string_view value, bool quoted) {
        // Before the first field the body holds only the opening brace, so size 1 means no comma.
        if (body.size() > 1) body += ',';
        body.append("\"").append(key).append("\":");
        if (quoted) body += '"';
        body.append(value);
        if (quoted) body += '"';
    };
    field(wire::token_key, wire::token_hex(token), true);
    field(wire::port_key, std::to_string(*port), false);
    field(wire::expires_key, std::to_string(wire::token_lifetime_s), false);
    field(wire::max_size_key, std::to_string(wire::max_size), false);
    field(wire::max_pps_key, std::to_string(wire::max_pps), false);
    body += '}';
    return json_answer(status::ok, std::move(body));
}

}  // namespace tachline::app
