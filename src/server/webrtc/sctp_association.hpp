#pragma once

// The data channel side of a WebRTC session: one SCTP association over the session's DTLS,
// carried by usrsctp on the caller's thread (no threads of its own), its channels opened by
// the browser with DCEP and each one a measurement stream answered in the UDP reply layout.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "protocol/udp_wire.hpp"

struct socket;

namespace tachline::webrtc {

/// What an association received and did with it: messages = answered + dropped + channels.
struct SctpCounters {
    /// Data messages received (empty ones, PPID 56/57, not included).
    std::uint64_t messages = 0;
    /// Measurement requests answered.
    std::uint64_t answered = 0;
    /// Messages dropped: malformed DCEP, refused channels, strings, wrong token or size, no channel.
    std::uint64_t dropped = 0;
    /// Channels opened and acknowledged.
    std::uint64_t channels = 0;
};

/// One SCTP association (port 5000 both ends) over a session's DTLS, server side, passive.
/// Every call, and every call of `send`, on the one thread that calls sctp_tick.
class SctpAssociation {
public:
    /// `send` is called with each SCTP packet to encrypt and send over DTLS (on this thread).
    /// The destructor's ABORT is its last call; `send` must not destroy the association.
    using Send = std::function<void(std::span<const std::uint8_t>)>;
    /// Channels an association holds at once; an OPEN beyond them has its stream reset.
    static constexpr std::size_t max_channels = 8;
    /// The SCTP port of both ends, as the SDP says (a=sctp-port).
    static constexpr std::uint16_t port = 5000;
    /// Streams asked for each way.
    static constexpr std::uint16_t streams = 1024;
    /// The largest message a channel carries (the SDP's a=max-message-size).
    static constexpr std::size_t max_message = 1200;
    /// The largest SCTP packet sent: with UDP, IPv6 and a DTLS record (AES-GCM: 13 + 8 + 16 bytes)
    /// it fits the 1,280 bytes every IPv6 path carries, so nothing depends on path MTU discovery.
    static constexpr std::size_t packet_limit = 1280 - 40 - 8 - 37;

    SctpAssociation(const protocol::udp::Token& token, Send send);
    ~SctpAssociation();  // aborts the association, no more send calls
    SctpAssociation(const SctpAssociation&) = delete;
    SctpAssociation& operator=(const SctpAssociation&) = delete;

    /// A DTLS application record's payload (an SCTP packet) from the browser.
    void receive(std::span<const std::uint8_t> packet);
    /// True once the peer shut the association down or aborted it.
    bool closed() const { return closed_; }
    const SctpCounters& counters() const { return counters_; }
    /// Open channels (their stream ids), for the owner's figures and the tests.
    std::size_t open_channels() const { return channels_.size(); }

    /// Reads what usrsctp holds for this association (sctp_tick calls it after the timers).
    void poll();

private:
    /// One open channel: its count of probes received, duplicates included.
    struct Channel {
        std::uint32_t count = 0;
    };

    void accept_pending();
    void on_message(std::uint16_t stream, std::uint32_t ppid, std::span<const std::uint8_t> data);
    void on_notification(std::span<const std::uint8_t> data);
    void on_open(std::uint16_t stream, std::span<const std::uint8_t> data);
    void on_request(std::uint16_t stream, std::span<const std::uint8_t> data);
    bool send_message(std::uint16_t stream, std::uint32_t ppid, std::span<const std::uint8_t> data, bool measurement);
    void reset_streams();

    /// The session's token, which every request must carry.
    protocol::udp::Token token_;
    Send send_;
    /// The listening socket bound to this association's address, until the INIT is accepted.
    struct ::socket* listener_ = nullptr;
    /// The accepted association's socket.
    struct ::socket* socket_ = nullptr;
    /// Open channels by stream id.
    std::map<std::uint16_t, Channel> channels_;
    /// Outgoing streams to reset once usrsctp takes the request.
    std::set<std::uint16_t> resets_;
    /// The message being read, when usrsctp hands it over in parts.
    std::vector<std::uint8_t> partial_;
    bool partial_too_long_ = false;
    bool closed_ = false;
    SctpCounters counters_;
};

/// Drives usrsctp's timers; call every 10 ms with the milliseconds since the last call.
void sctp_tick(std::uint32_t elapsed_ms);

}  // namespace tachline::webrtc
