#include "server/udp/datagram.hpp"

#include <chrono>

#include "protocol/udp_wire.hpp"

namespace tachline::udp {

namespace wire = protocol::udp;

namespace {

std::uint64_t micros(TokenStore::Clock::time_point t) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

}  // namespace

std::optional<std::size_t> answer(std::span<const std::uint8_t> datagram, const ip::address& from,
                                  std::span<std::uint8_t> out, TokenStore& store, Counters& counters,
                                  TokenStore::Clock::time_point now) {
    counters.received.fetch_add(1, std::memory_order_relaxed);
    const std::optional<wire::Request> request = wire::parse_request(datagram);
    if (!request || out.size() < datagram.size()) {
        counters.malformed.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    const TokenStore::Admission admission = store.admit(request->token, from, request->kind, datagram.size(), now);
    if (admission.verdict == TokenStore::Verdict::unknown_token) {
        counters.unknown_token.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    if (admission.verdict == TokenStore::Verdict::over_cap) {
        counters.over_cap.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    const wire::Reply reply{request->kind, request->sequence, request->client_send_us, micros(now), admission.count};
    wire::write_reply(reply, out.first(datagram.size()));
    return datagram.size();
}

}  // namespace tachline::udp
