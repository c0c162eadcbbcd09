#include "server/webrtc/service.hpp"

#include <algorithm>
#include <array>

#include "server/webrtc/sctp_association.hpp"
#include "server/webrtc/stun.hpp"

namespace tachline::webrtc {

namespace {

constexpr std::string_view ice_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t ufrag_size = 8;
constexpr std::size_t pwd_size = 24;

/// `size` characters of the ICE alphabet from the system's random source; 64 letters take a
/// byte's six low bits each, evenly.
std::string random_ice_text(std::size_t size) {
    std::string out;
    while (out.size() < size) {
        for (const std::uint8_t b : udp::random_token()) {
            if (out.size() == size) break;
            out += ice_alphabet[b & 63];
        }
    }
    return out;
}

std::uint64_t random_session_id() {
    const protocol::udp::Token bytes = udp::random_token();
    std::uint64_t id = 0;
    for (std::size_t i = 0; i < 8; ++i) id = id << 8 | bytes[i];
    return id >> 1;
}

bool stun_byte(std::uint8_t b) { return b <= 3; }
bool dtls_byte(std::uint8_t b) { return b >= 20 && b <= 63; }

}  // namespace

struct Service::Session {
    protocol::udp::Token token{};
    ip::address address;
    std::string username;  // "<server ufrag>:<offer ufrag>"
    std::string password;  // the server's ice-pwd
    sdp::Fingerprint fingerprint{};
    Clock::time_point began, last_datagram;
    bool checked = false;
    bool ended = false;
    std::optional<ip::udp::endpoint> path;
    std::unique_ptr<DtlsSession> dtls;
    std::unique_ptr<SctpAssociation> sctp;
};

Service::Service(udp::TokenStore& caps, Timeouts timeouts) : caps_(caps), timeouts_(timeouts) {}

Service::~Service() {
    const std::scoped_lock lock(mutex_);
    // The associations go before their DTLS connections: an abort is their last send.
    for (auto& session : sessions_) session->sctp.reset();
    sessions_.clear();
}

std::size_t Service::size() const {
    const std::scoped_lock lock(mutex_);
    return sessions_.size();
}

bool Service::takes(std::uint8_t first_byte) const { return stun_byte(first_byte) || dtls_byte(first_byte); }

void Service::end(Session& session) {
    if (session.ended) return;
    session.ended = true;
    live_.fetch_sub(1, std::memory_order_relaxed);
    counters_.ended.fetch_add(1, std::memory_order_relaxed);
}

std::variant<Opened, sdp::Refusal> Service::open(std::string_view offer_text, const ip::address& peer,
                                                 const ip::address& local, std::uint16_t port, Clock::time_point now) {
    auto parsed = sdp::parse_offer(offer_text);
    if (auto* refusal = std::get_if<sdp::Refusal>(&parsed)) return std::move(*refusal);
    const sdp::Offer& offer = std::get<sdp::Offer>(parsed);
    auto session = std::make_unique<Session>();
    session->token = udp::random_token();
    session->address = udp::TokenStore::canonical(peer);
    const std::string ufrag = random_ice_text(ufrag_size);
    session->password = random_ice_text(pwd_size);
    session->username = ufrag + ":" + offer.ice_ufrag;
    session->fingerprint = offer.fingerprint;
    session->began = session->last_datagram = now;
    Opened opened;
    opened.token = session->token;
    opened.answer = sdp::write_answer({.mid = offer.mid, .session_id = random_session_id(), .ice_ufrag = ufrag,
                                       .ice_pwd = session->password, .fingerprint = dtls_.fingerprint(),
                                       .address = local, .port = port});
    const std::scoped_lock lock(mutex_);
    std::vector<Session*> own;
    Session* idlest = nullptr;
    for (auto& s : sessions_) {
        if (s->ended) continue;
        if (s->address == session->address) own.push_back(s.get());
        if (idlest == nullptr || s->last_datagram < idlest->last_datagram) idlest = s.get();
    }
    // The address's oldest goes first; else, with every place taken, the idlest of all.
    if (own.size() >= sessions_per_address) {
        end(**std::min_element(own.begin(), own.end(), [](Session* a, Session* b) { return a->began < b->began; }));
    } else if (live_.load(std::memory_order_relaxed) >= sessions_max && idlest != nullptr) {
        end(*idlest);
    }
    sessions_.push_back(std::move(session));
    live_.fetch_add(1, std::memory_order_relaxed);
    counters_.opened.fetch_add(1, std::memory_order_relaxed);
    return opened;
}

void Service::send_to(std::span<const std::uint8_t> datagram, const ip::udp::endpoint& to) {
    if (send_ && send_(datagram, to)) {
        counters_.sent.fetch_add(1, std::memory_order_relaxed);
    } else {
        counters_.send_failed.fetch_add(1, std::memory_order_relaxed);
    }
}

void Service::receive(std::span<const std::uint8_t> datagram, const ip::udp::endpoint& from, Clock::time_point now) {
    if (datagram.empty()) return;
    const std::scoped_lock lock(mutex_);
    if (stun_byte(datagram[0])) {
        check(datagram, from, now);
    } else if (dtls_byte(datagram[0])) {
        record(datagram, from, now);
    }
}

void Service::check(std::span<const std::uint8_t> datagram, const ip::udp::endpoint& from, Clock::time_point now) {
    const ip::address address = udp::TokenStore::canonical(from.address());
    const std::optional<stun::Message> message = stun::parse(datagram);
    Session* session = nullptr;
    if (message && message->type == stun::binding_request && message->username) {
        for (auto& s : sessions_) {
            if (!s->ended && s->username == *message->username && s->address == address) session = s.get();
        }
    }
    if (session == nullptr) {
        counters_.checks_refused.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!caps_.charge(address, datagram.size(), now)) {
        counters_.over_cap.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!stun::fingerprint_valid(datagram, *message) || !stun::integrity_valid(datagram, *message, session->password)) {
        counters_.checks_refused.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::array<std::uint8_t, 128> out;
    const std::optional<std::size_t> size = stun::write_binding_success(message->transaction, from, session->password, out);
    // An answer is never larger than what it answers.
    if (!size || *size > datagram.size()) {
        counters_.checks_refused.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    session->last_datagram = now;
    session->checked = true;
    if (!session->path || (message->use_candidate && *session->path != from)) session->path = from;
    send_to(std::span(out.data(), *size), from);
    counters_.checks_answered.fetch_add(1, std::memory_order_relaxed);
}

void Service::record(std::span<const std::uint8_t> datagram, const ip::udp::endpoint& from, Clock::time_point now) {
    Session* session = nullptr;
    for (auto& s : sessions_) {
        if (!s->ended && s->path && *s->path == from) session = s.get();
    }
    if (session == nullptr) {
        counters_.dtls_unknown.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!caps_.charge(session->address, datagram.size(), now)) {
        counters_.over_cap.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    counters_.dtls_received.fetch_add(1, std::memory_order_relaxed);
    session->last_datagram = now;
    if (!session->dtls) {
        // Only now, for a path a signed check from the session's address fixed, may the
        // server's flight (larger than the ClientHello) go out.
        session->dtls = std::make_unique<DtlsSession>(
            dtls_, session->fingerprint,
            [this, session](std::span<const std::uint8_t> out) {
                if (session->path) send_to(out, *session->path);
            },
            [this, session](std::span<const std::uint8_t> packet) {
                if (!session->sctp) {
                    sctp_started_ = true;
                    session->sctp = std::make_unique<SctpAssociation>(
                        session->token, [session](std::span<const std::uint8_t> out) {
                            if (session->dtls) session->dtls->send(out);
                        });
                }
                session->sctp->receive(packet);
            });
    }
    const bool was_established = session->dtls->established();
    session->dtls->receive(datagram);
    if (!was_established && session->dtls->established() && !session->dtls->failed())
        counters_.handshakes.fetch_add(1, std::memory_order_relaxed);
    if (session->dtls->failed()) {
        counters_.handshakes_failed.fetch_add(1, std::memory_order_relaxed);
        end(*session);
    } else if (session->dtls->closed() || (session->sctp && session->sctp->closed())) {
        end(*session);
    }
}

void Service::tick(Clock::time_point now) {
    const std::scoped_lock lock(mutex_);
    const auto elapsed = last_tick_ ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_tick_).count() : 0;
    last_tick_ = now;
    if (sctp_started_ && elapsed > 0) sctp_tick(static_cast<std::uint32_t>(std::min<long long>(elapsed, 1000)));
    for (auto& s : sessions_) {
        if (s->ended) continue;
        if (s->dtls) {
            s->dtls->tick();
            if (s->dtls->failed()) counters_.handshakes_failed.fetch_add(1, std::memory_order_relaxed);
        }
        const bool quiet = now - s->last_datagram >= (s->checked ? timeouts_.idle : timeouts_.unchecked);
        if (quiet || now - s->began >= timeouts_.lifetime || (s->dtls && (s->dtls->failed() || s->dtls->closed())) ||
            (s->sctp && s->sctp->closed()))
            end(*s);
    }
    // An ended session's association goes first: its abort is the last thing it sends.
    for (auto& s : sessions_) {
        if (s->ended) s->sctp.reset();
    }
    std::erase_if(sessions_, [](const std::unique_ptr<Session>& s) { return s->ended; });
}

namespace {
std::atomic<Service*> the_service{nullptr};
}

Service* service() { return the_service.load(); }
void set_service(Service* s) { the_service.store(s); }

}  // namespace tachline::webrtc
