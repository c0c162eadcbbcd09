#include "server/webrtc/sctp_association.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <usrsctp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "server/webrtc/dcep.hpp"
#include "server/webrtc/sctp_stack.hpp"

namespace tachline::webrtc {

namespace wire = protocol::udp;

// ---- usrsctp, once ----------------------------------------------------------------------
namespace sctp_stack {

namespace {

struct Endpoint {
    Output output;
    std::function<void()> poll;
};

std::unordered_map<void*, Endpoint>& endpoints() {
    static std::unordered_map<void*, Endpoint> table;
    return table;
}

/// usrsctp's one way out: a packet for an address nobody holds any more goes nowhere.
int conn_output(void* address, void* buffer, std::size_t length, std::uint8_t /*tos*/, std::uint8_t /*set_df*/) {
    const auto found = endpoints().find(address);
    if (found == endpoints().end() || !found->second.output) return 0;
    // A copy: the output may be the last thing an endpoint does before it detaches.
    const Output output = found->second.output;
    output(std::span(static_cast<const std::uint8_t*>(buffer), length));
    return 0;
}

}  // namespace

void start() {
    static const bool started = [] {
        // Port 0: no UDP encapsulation socket; no debug printer: usrsctp prints nothing.
        usrsctp_init_nothreads(0, conn_output, nullptr);
        usrsctp_sysctl_set_sctp_ecn_enable(0);
        usrsctp_sysctl_set_sctp_auto_asconf(0);
        usrsctp_sysctl_set_sctp_asconf_enable(0);
        usrsctp_sysctl_set_sctp_pr_enable(1);
        usrsctp_sysctl_set_sctp_reconfig_enable(1);
        return true;
    }();
    (void)started;
}

void attach(void* address, Output output, std::function<void()> poll) {
    endpoints()[address] = Endpoint{std::move(output), std::move(poll)};
}

void detach(void* address) { endpoints().erase(address); }

void poll_all() {
    std::vector<void*> addresses;
    addresses.reserve(endpoints().size());
    for (const auto& [address, endpoint] : endpoints())
        if (endpoint.poll) addresses.push_back(address);
    // Looked up again each time: a poll may end another endpoint.
    for (void* address : addresses) {
        const auto found = endpoints().find(address);
        if (found != endpoints().end() && found->second.poll) {
            const auto poll = found->second.poll;
            poll();
        }
    }
}

}  // namespace sctp_stack

void sctp_tick(std::uint32_t elapsed_ms) {
    sctp_stack::start();
    usrsctp_handle_timers(elapsed_ms);
    // Timers deliver too (a lost association, a reset answered): read what they left.
    sctp_stack::poll_all();
}

// ---- The association ---------------------------------------------------------------------
namespace {

template <typename T>
void set_option(struct ::socket* socket, int level, int name, const T& value) {
    if (usrsctp_setsockopt(socket, level, name, &value, sizeof value) != 0)
        throw std::system_error(errno, std::generic_category(), "SCTP socket option " + std::to_string(name));
}

/// What both the listening and the accepted socket need: read without blocking, the stream
/// and PPID of each message, no Nagle delay, and the events that close channels or all.
void configure(struct ::socket* socket) {
    if (usrsctp_set_non_blocking(socket, 1) != 0)
        throw std::system_error(errno, std::generic_category(), "SCTP non-blocking");
    set_option(socket, IPPROTO_SCTP, SCTP_RECVRCVINFO, int{1});
    set_option(socket, IPPROTO_SCTP, SCTP_NODELAY, int{1});
    for (const std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_SHUTDOWN_EVENT, SCTP_STREAM_RESET_EVENT}) {
        set_option(socket, IPPROTO_SCTP, SCTP_EVENT,
                   sctp_event{.se_assoc_id = SCTP_FUTURE_ASSOC, .se_type = type, .se_on = 1});
    }
}

std::uint64_t steady_us() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

bool same_token(const wire::Token& a, const wire::Token& b) {
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

/// Largest message kept while usrsctp hands it over in parts; anything longer is only counted.
constexpr std::size_t reassembly_limit = 65536;

}  // namespace

SctpAssociation::SctpAssociation(const protocol::udp::Token& token, Send send) : token_(token), send_(std::move(send)) {
    sctp_stack::start();
    usrsctp_register_address(this);
    sctp_stack::attach(
        this, [this](std::span<const std::uint8_t> packet) { send_(packet); }, [this] { poll(); });
    try {
        listener_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
        if (listener_ == nullptr) throw std::system_error(errno, std::generic_category(), "SCTP socket");
        configure(listener_);
        set_option(listener_, IPPROTO_SCTP, SCTP_INITMSG,
                   sctp_initmsg{.sinit_num_ostreams = streams, .sinit_max_instreams = streams});
        set_option(listener_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET,
                   sctp_assoc_value{.assoc_id = SCTP_FUTURE_ASSOC, .assoc_value = SCTP_ENABLE_RESET_STREAM_REQ});
        sockaddr_conn local{};
        local.sconn_family = AF_CONN;
        local.sconn_port = htons(port);
        local.sconn_addr = this;
        if (usrsctp_bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::system_error(errno, std::generic_category(), "SCTP bind");
        if (usrsctp_listen(listener_, 1) != 0) throw std::system_error(errno, std::generic_category(), "SCTP listen");
    } catch (...) {
        if (listener_ != nullptr) usrsctp_close(listener_);
        sctp_stack::detach(this);
        usrsctp_deregister_address(this);
        throw;
    }
}

SctpAssociation::~SctpAssociation() {
    if (socket_ != nullptr) {
        // Linger 0: close sends the ABORT now (through send, its last call) and frees it all.
        const linger abort_now{.l_onoff = 1, .l_linger = 0};
        usrsctp_setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
        usrsctp_close(socket_);
    }
    if (listener_ != nullptr) usrsctp_close(listener_);
    sctp_stack::detach(this);
    usrsctp_deregister_address(this);
}

void SctpAssociation::receive(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return;
    usrsctp_conninput(this, packet.data(), packet.size(), 0);
    // Read at once, after usrsctp has let go of the packet: no upcall runs inside its input path.
    poll();
}

void SctpAssociation::accept_pending() {
    if (listener_ == nullptr) return;
    struct ::socket* accepted = usrsctp_accept(listener_, nullptr, nullptr);
    if (accepted == nullptr) return;  // no association yet (EWOULDBLOCK)
    socket_ = accepted;
    // One association per session: the address takes no second INIT.
    usrsctp_close(listener_);
    listener_ = nullptr;
    try {
        configure(socket_);
        // Every path of the association: an AF_CONN address with no pointer names them all.
        sctp_paddrparams path{};
        sockaddr_conn all{};
        all.sconn_family = AF_CONN;
        std::memcpy(&path.spp_address, &all, sizeof all);
        path.spp_flags = SPP_PMTUD_DISABLE;
        // usrsctp leaves the 12-byte common header out of an AF_CONN path's MTU.
        path.spp_pathmtu = packet_limit - 12;
        set_option(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path);
    } catch (const std::system_error&) {
        closed_ = true;
    }
}

void SctpAssociation::poll() {
    if (socket_ == nullptr) accept_pending();
    if (socket_ == nullptr || closed_) return;
    reset_streams();
    alignas(8) static std::array<std::uint8_t, 16384> buffer;
    for (;;) {
        sctp_rcvinfo info{};
        socklen_t info_length = sizeof info;
        unsigned int info_type = SCTP_RECVV_NOINFO;
        sockaddr_conn from{};
        socklen_t from_length = sizeof from;
        int flags = 0;
        const ssize_t n = usrsctp_recvv(socket_, buffer.data(), buffer.size(), reinterpret_cast<sockaddr*>(&from),
                                        &from_length, &info, &info_length, &info_type, &flags);
        if (n < 0) {
            if (errno != EWOULDBLOCK && errno != EAGAIN) closed_ = true;
            return;
        }
        if (n == 0) {  // the peer's SHUTDOWN has been read to its end
            closed_ = true;
            return;
        }
        std::span<const std::uint8_t> part(buffer.data(), static_cast<std::size_t>(n));
        const bool whole = (flags & MSG_EOR) != 0;
        if (!whole || !partial_.empty()) {
            if (!partial_too_long_ && partial_.size() + part.size() <= reassembly_limit)
                partial_.insert(partial_.end(), part.begin(), part.end());
            else
                partial_too_long_ = true;
            if (!whole) continue;
            part = partial_;
        }
        if ((flags & MSG_NOTIFICATION) != 0) {
            if (!partial_too_long_) on_notification(part);
        } else if (partial_too_long_ || info_type != SCTP_RECVV_RCVINFO) {
            ++counters_.messages;
            ++counters_.dropped;
        } else {
            on_message(info.rcv_sid, ntohl(info.rcv_ppid), part);
        }
        partial_.clear();
        partial_too_long_ = false;
        if (closed_) return;
    }
}

void SctpAssociation::on_notification(std::span<const std::uint8_t> data) {
    sctp_notification::sctp_tlv header{};
    if (data.size() < sizeof header) return;
    std::memcpy(&header, data.data(), sizeof header);
    switch (header.sn_type) {
        case SCTP_ASSOC_CHANGE: {
            sctp_assoc_change change{};
            if (data.size() < sizeof change) return;
            std::memcpy(&change, data.data(), sizeof change);
            if (change.sac_state == SCTP_COMM_LOST || change.sac_state == SCTP_SHUTDOWN_COMP ||
                change.sac_state == SCTP_CANT_STR_ASSOC)
                closed_ = true;
            break;
        }
        case SCTP_SHUTDOWN_EVENT:
            closed_ = true;
            break;
        case SCTP_STREAM_RESET_EVENT: {
            sctp_stream_reset_event event{};
            if (data.size() < sizeof event) return;
            std::memcpy(&event, data.data(), sizeof event);
            if ((event.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) != 0) break;
            const std::size_t length = std::min<std::size_t>(event.strreset_length, data.size());
            for (std::size_t at = sizeof event; at + 2 <= length; at += 2) {
                std::uint16_t stream = 0;
                std::memcpy(&stream, data.data() + at, 2);
                // A reset from the peer ends the channel; our side of the stream follows, so
                // the peer may open a new channel on it.
                if (channels_.erase(stream) != 0 && (event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) != 0)
                    resets_.insert(stream);
            }
            reset_streams();
            break;
        }
        default:
            break;
    }
}

void SctpAssociation::on_message(std::uint16_t stream, std::uint32_t ppid, std::span<const std::uint8_t> data) {
    if (ppid == dcep::ppid_string_empty || ppid == dcep::ppid_binary_empty) return;
    ++counters_.messages;
    if (ppid == dcep::ppid_control)
        on_open(stream, data);
    else if (ppid == dcep::ppid_binary)
        on_request(stream, data);
    else
        ++counters_.dropped;
}

void SctpAssociation::on_open(std::uint16_t stream, std::span<const std::uint8_t> data) {
    // The browser is the DTLS client, so its channels are on even streams; one OPEN per channel.
    if (stream % 2 != 0 || channels_.contains(stream) || !dcep::parse_open(data)) {
        ++counters_.dropped;
        return;
    }
    if (channels_.size() >= max_channels) {
        ++counters_.dropped;
        resets_.insert(stream);
        reset_streams();
        return;
    }
    if (!send_message(stream, dcep::ppid_control, dcep::ack, false)) {
        ++counters_.dropped;
        return;
    }
    channels_.emplace(stream, Channel{});
    ++counters_.channels;
}

void SctpAssociation::on_request(std::uint16_t stream, std::span<const std::uint8_t> data) {
    const auto channel = channels_.find(stream);
    const auto request = data.size() >= wire::min_size && data.size() <= max_message ? wire::parse_request(data)
                                                                                      : std::nullopt;
    if (channel == channels_.end() || !request || !same_token(request->token, token_)) {
        ++counters_.dropped;
        return;
    }
    const std::uint64_t received_us = steady_us();
    if (request->kind == wire::Kind::probe) ++channel->second.count;
    std::array<std::uint8_t, max_message> reply{};
    const std::span<std::uint8_t> out(reply.data(), data.size());
    wire::write_reply({.kind = request->kind,
                       .sequence = request->sequence,
                       .client_send_us = request->client_send_us,
                       .server_receive_us = received_us,
                       .count = channel->second.count},
                      out);
    if (send_message(stream, dcep::ppid_binary, out, true))
        ++counters_.answered;
    else
        ++counters_.dropped;
}

bool SctpAssociation::send_message(std::uint16_t stream, std::uint32_t ppid, std::span<const std::uint8_t> data,
                                   bool measurement) {
    // Without explicit EOR each send is one whole message, which every message here is.
    sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    spa.sendv_sndinfo.snd_sid = stream;
    spa.sendv_sndinfo.snd_ppid = htonl(ppid);
    if (measurement) {
        // A late answer is worth nothing to a loss and delay measurement: unordered, never resent.
        spa.sendv_sndinfo.snd_flags = SCTP_UNORDERED;
        spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
        spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
        spa.sendv_prinfo.pr_value = 0;
    }
    return usrsctp_sendv(socket_, data.data(), data.size(), nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0) ==
           static_cast<ssize_t>(data.size());
}

void SctpAssociation::reset_streams() {
    if (resets_.empty() || socket_ == nullptr) return;
    std::vector<std::uint8_t> request(sizeof(sctp_reset_streams) + resets_.size() * sizeof(std::uint16_t));
    sctp_reset_streams head{};
    head.srs_flags = SCTP_STREAM_RESET_OUTGOING;
    head.srs_number_streams = static_cast<std::uint16_t>(resets_.size());
    std::memcpy(request.data(), &head, sizeof head);
    std::size_t at = sizeof head;
    for (const std::uint16_t stream : resets_) {
        std::memcpy(request.data() + at, &stream, sizeof stream);
        at += sizeof stream;
    }
    // usrsctp takes one reset at a time; what it refuses now is asked again at the next poll.
    if (usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, request.data(),
                           static_cast<socklen_t>(request.size())) == 0)
        resets_.clear();
}

}  // namespace tachline::webrtc
