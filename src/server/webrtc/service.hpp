#pragma once

// The data channel's server side on the UDP socket: the sessions the HTTP side opens from an
// offer, the connectivity checks that fix each one's path, its DTLS connection and, over it,
// its SCTP association. Sessions are opened on any thread; everything else runs on the UDP
// responder's thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "protocol/udp_wire.hpp"
#include "server/udp/responder.hpp"
#include "server/udp/token_store.hpp"
#include "server/webrtc/dtls.hpp"
#include "server/webrtc/limits.hpp"
#include "server/webrtc/sdp.hpp"

namespace tachline::webrtc {

namespace ip = boost::asio::ip;
using Clock = std::chrono::steady_clock;

/// What the sessions did, for the log and the tests.
struct Counters {
    std::atomic<std::uint64_t> opened{0};
    std::atomic<std::uint64_t> ended{0};
    std::atomic<std::uint64_t> checks_answered{0};
    /// Checks dropped: no session of that name, another address, bad integrity or fingerprint.
    std::atomic<std::uint64_t> checks_refused{0};
    std::atomic<std::uint64_t> dtls_received{0};
    /// DTLS datagrams from no session's path.
    std::atomic<std::uint64_t> dtls_unknown{0};
    std::atomic<std::uint64_t> handshakes{0};
    /// Handshakes that failed, or whose certificate was not the offer's.
    std::atomic<std::uint64_t> handshakes_failed{0};
    std::atomic<std::uint64_t> over_cap{0};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> send_failed{0};
};

/// A session opened for an offer: the answer to send back and the token its messages carry.
struct Opened {
    std::string answer;
    protocol::udp::Token token{};
};

class Service final : public udp::DatagramHandler {
public:
    /// Makes the certificate; throws std::runtime_error when OpenSSL cannot.
    Service(udp::TokenStore& caps, Timeouts timeouts);
    ~Service() override;

    /// Opens a session for `offer` from `peer`, answered with `local` (the address the browser
    /// reached) and `port`; or the offer's refusal.
    std::variant<Opened, sdp::Refusal> open(std::string_view offer, const ip::address& peer, const ip::address& local,
                                            std::uint16_t port, Clock::time_point now);

    bool takes(std::uint8_t first_byte) const override;
    void attach(Send send) override { send_ = std::move(send); }
    void receive(std::span<const std::uint8_t> datagram, const ip::udp::endpoint& from, Clock::time_point now) override;
    void tick(Clock::time_point now) override;
    bool active() const override { return live_.load(std::memory_order_relaxed) > 0; }

    const Counters& counters() const { return counters_; }
    /// Sessions held, ended ones not yet swept included.
    std::size_t size() const;

private:
    struct Session;
    void check(std::span<const std::uint8_t> datagram, const ip::udp::endpoint& from, Clock::time_point now);
    void record(std::span<const std::uint8_t> datagram, const ip::udp::endpoint& from, Clock::time_point now);
    void end(Session& session);
    void send_to(std::span<const std::uint8_t> datagram, const ip::udp::endpoint& to);

    udp::TokenStore& caps_;
    const Timeouts timeouts_;
    DtlsContext dtls_;
    Send send_;
    Counters counters_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::atomic<std::size_t> live_{0};
    std::optional<Clock::time_point> last_tick_;
    bool sctp_started_ = false;
};

/// The server's one service, none where WebRTC is not available (no UDP socket, or no
/// certificate could be made).
Service* service();
void set_service(Service* service);

}  // namespace tachline::webrtc
