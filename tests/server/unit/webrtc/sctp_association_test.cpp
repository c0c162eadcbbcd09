// Two usrsctp endpoints in one process: a browser-like client socket and the server's
// association, wired through in-memory queues and driven on this thread with sctp_tick.
#include "server/webrtc/sctp_association.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <usrsctp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "protocol/udp_wire.hpp"
#include "server/webrtc/dcep.hpp"
#include "server/webrtc/sctp_stack.hpp"

namespace {

using namespace tachline::webrtc;
namespace wire = tachline::protocol::udp;
using Bytes = std::vector<std::uint8_t>;

// The token the association under test is made with. Requests carry it unless told otherwise, and
// one that differs in a single bit is dropped.
constexpr wire::Token token = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Microseconds on the steady clock, the scale server_receive_us is checked on: the probe test
// expects each stamp to lie between readings taken before and after the exchange.
std::uint64_t steady_us() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The send time is 1000 + sequence, so sequence 3 carries 1003 and a reply that mixed up the two
// echoed fields would be noticed. Bytes after the fields stay zero.
Bytes request(wire::Kind kind, std::uint32_t sequence, std::size_t size = 172, const wire::Token& with = token) {
    Bytes out(size);
    EXPECT_TRUE(wire::write_request({.kind = kind, .token = with, .sequence = sequence, .client_send_us = 1000 + sequence},
                                    out));
    return out;
}

// The label has to fit a 16-bit length, because write_open's optional is dereferenced at once.
Bytes open_message(const std::string& label) {
    return *dcep::write_open({.channel_type = dcep::ChannelType::partial_rexmit_unordered, .label = label});
}

/// A message as the client read it.
struct Message {
    std::uint16_t stream = 0;
    std::uint32_t ppid = 0;
    std::uint16_t flags = 0;
    Bytes data;
};

/// The browser's side: an active one-to-one usrsctp socket on its own AF_CONN address.
class Client {
public:
    // `out` is captured by reference and must outlive the client. Registering the address and
    // attaching the handlers come before the connect, which starts the handshake and needs a way
    // to send its first packet.
    explicit Client(std::deque<Bytes>& out) {
        sctp_stack::start();
        usrsctp_register_address(this);
        sctp_stack::attach(
            this, [&out](std::span<const std::uint8_t> p) { out.emplace_back(p.begin(), p.end()); }, [this] { read(); });
        socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
        EXPECT_NE(socket_, nullptr);
        // Everything runs on one thread, so a blocking connect or read would wait for packets that
        // only this thread can deliver.
        usrsctp_set_non_blocking(socket_, 1);
        const int on = 1;
        // Makes usrsctp_recvv fill in an sctp_rcvinfo, from which read() takes the stream, PPID
        // and flags of each message.
        usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
        // Turns off Nagle's algorithm, so that a small probe goes out at once instead of waiting
        // for earlier data to be acknowledged.
        usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
        // Streams are agreed on in the handshake and a send on an id past the agreed number fails.
        // The tests use ids up to 18.
        const sctp_initmsg init{.sinit_num_ostreams = 1024, .sinit_max_instreams = 1024};
        usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);
        // reset() works only if stream resets were enabled. It is set for the future association,
        // hence before the connect.
        const sctp_assoc_value reset{.assoc_id = SCTP_FUTURE_ASSOC, .assoc_value = SCTP_ENABLE_RESET_STREAM_REQ};
        usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof reset);
        // Notifications have to be subscribed to: the first kind feeds `up` and `lost`, the second
        // `reset_by_server`.
        for (const std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT}) {
            const sctp_event event{.se_assoc_id = SCTP_FUTURE_ASSOC, .se_type = type, .se_on = 1};
            usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event);
        }
        sockaddr_conn address{};
        address.sconn_family = AF_CONN;
        address.sconn_port = htons(SctpAssociation::port);
        // The same address serves as local and remote. usrsctp_conninput takes one pointer and
        // uses it as a packet's source and destination, so the association matches only if both
        // ends are this one.
        address.sconn_addr = this;
        EXPECT_EQ(usrsctp_bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);  // EINPROGRESS
    }
    // The close sends its ABORT through the attached handler, so detaching and deregistering have
    // to wait until after it. A graceful close would instead need replies that nobody delivers any
    // more.
    ~Client() {
        const linger abort_now{.l_onoff = 1, .l_linger = 0};
        usrsctp_setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
        usrsctp_close(socket_);
        sctp_stack::detach(this);
        usrsctp_deregister_address(this);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Drains the socket after each packet, so `inbox`, `up`, `lost` and `reset_by_server` are
    // current when this returns.
    void receive(const Bytes& packet) {
        usrsctp_conninput(this, packet.data(), packet.size(), 0);
        read();
    }
    /// Unordered and never resent, as the page's channels are; DCEP ordered and reliable.
    bool send(std::uint16_t stream, std::uint32_t ppid, const Bytes& data) {
        sctp_sendv_spa spa{};
        // The flags tell usrsctp which parts of `spa` to look at. Without SCTP_SEND_PRINFO_VALID
        // the policy below would be ignored and a lost probe would be sent again, which would
        // spoil the loss counts.
        spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
        spa.sendv_sndinfo.snd_sid = stream;
        // usrsctp carries the PPID as it is given, so it is put in network order here and turned
        // back in read().
        spa.sendv_sndinfo.snd_ppid = htonl(ppid);
        if (ppid != dcep::ppid_control) {
            spa.sendv_sndinfo.snd_flags = SCTP_UNORDERED;
            spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
            spa.sendv_prinfo = {.pr_policy = SCTP_PR_SCTP_RTX, .pr_value = 0};
        }
        // SCTP has no message of zero bytes, so empty data goes out as a single zero byte.
        const void* bytes = data.empty() ? static_cast<const void*>("") : data.data();
        return usrsctp_sendv(socket_, bytes, std::max<std::size_t>(data.size(), 1), nullptr, 0, &spa, sizeof spa,
                             SCTP_SENDV_SPA, 0) >= 0;
    }
    /// Closes a channel as a browser does: its outgoing stream reset.
    bool reset(std::uint16_t stream) {
        // The option is a header followed by a list of 16-bit stream ids. The struct ends in an
        // array without a size, so room for one id is added and the id is copied in behind the
        // header.
        alignas(sctp_reset_streams) std::uint8_t buffer[sizeof(sctp_reset_streams) + 2] = {};
        sctp_reset_streams head{};
        head.srs_flags = SCTP_STREAM_RESET_OUTGOING;
        head.srs_number_streams = 1;
        std::memcpy(buffer, &head, sizeof head);
        std::memcpy(buffer + sizeof head, &stream, 2);
        return usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, buffer, sizeof buffer) == 0;
    }
    void shutdown() { usrsctp_shutdown(socket_, SHUT_RDWR); }

    /// Messages read, in order.
    std::vector<Message> inbox;
    /// Streams the server reset (its outgoing side, our incoming), in order.
    std::vector<std::uint16_t> reset_by_server;
    // Both are set by read() and never cleared, so they say what has happened, not the present
    // state.
    bool up = false;
    bool lost = false;

private:
    // Messages and notifications come out of the same call, told apart by MSG_NOTIFICATION. The
    // loop runs until the non-blocking socket has nothing left or reports an error.
    void read() {
        alignas(8) std::uint8_t buffer[65536];
        for (;;) {
            sctp_rcvinfo info{};
            socklen_t info_length = sizeof info;
            unsigned int info_type = 0;
            int flags = 0;
            sockaddr_conn from{};
            socklen_t from_length = sizeof from;
            const ssize_t n = usrsctp_recvv(socket_, buffer, sizeof buffer, reinterpret_cast<sockaddr*>(&from),
                                            &from_length, &info, &info_length, &info_type, &flags);
            if (n <= 0) return;
            if ((flags & MSG_NOTIFICATION) == 0) {
                inbox.push_back({info.rcv_sid, ntohl(info.rcv_ppid), info.rcv_flags, Bytes(buffer, buffer + n)});
                continue;
            }
            // Notifications all begin with the same type, flags and length, so the type can be
            // read before choosing the struct to copy into.
            sctp_notification::sctp_tlv header{};
            std::memcpy(&header, buffer, sizeof header);
            if (header.sn_type == SCTP_ASSOC_CHANGE) {
                sctp_assoc_change change{};
                std::memcpy(&change, buffer, sizeof change);
                if (change.sac_state == SCTP_COMM_UP) up = true;
                if (change.sac_state == SCTP_COMM_LOST) lost = true;
            } else if (header.sn_type == SCTP_STREAM_RESET_EVENT) {
                sctp_stream_reset_event event{};
                std::memcpy(&event, buffer, sizeof event);
                // The client's own reset of its outgoing stream raises an event too. Skipping it
                // keeps reset_by_server to what the server did.
                if ((event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) == 0) continue;
                // The ids follow the fixed part, two bytes each, and strreset_length covers both:
                // a length of sizeof event + 4 means two streams.
                for (std::size_t at = sizeof event; at + 2 <= event.strreset_length; at += 2) {
                    std::uint16_t stream = 0;
                    std::memcpy(&stream, buffer + at, 2);
                    reset_by_server.push_back(stream);
                }
            }
        }
    }

    struct ::socket* socket_ = nullptr;
};

/// The chunk types of an SCTP packet, in order.
std::vector<std::uint8_t> chunk_types(const Bytes& packet) {
    std::vector<std::uint8_t> types;
    // The chunks start after SCTP's 12-byte common header, and each begins with four bytes: type,
    // flags and a 16-bit length, high byte first.
    for (std::size_t at = 12; at + 4 <= packet.size();) {
        const std::size_t length = packet[at + 2] << 8 | packet[at + 3];
        // A length counts the chunk's own four-byte header, so less than that is malformed, and a
        // length of 0 would keep the loop on the same chunk for ever.
        if (length < 4) break;
        types.push_back(packet[at]);
        // Chunks are padded to a multiple of four and the length leaves the padding out: 17 moves
        // on by 20.
        at += (length + 3) & ~std::size_t{3};
    }
    return types;
}

/// The probes' sequence numbers in an SCTP packet's DATA chunks (PPID 53).
std::set<std::uint32_t> probes_in(const Bytes& packet) {
    std::set<std::uint32_t> sequences;
    for (std::size_t at = 12; at + 4 <= packet.size();) {
        const std::size_t length = packet[at + 2] << 8 | packet[at + 3];
        // Stops at a chunk that runs past the packet, as the bytes read below might not be there.
        if (length < 4 || at + length > packet.size()) break;
        // Type 0 is DATA. Its header is 16 bytes with the PPID in the last four, and 24 bytes of
        // user data are needed to reach a request's sequence number in bytes 20 to 23. The
        // request's kind is not looked at.
        if (packet[at] == 0 && length >= 16 + 24 &&
            (packet[at + 12] << 24 | packet[at + 13] << 16 | packet[at + 14] << 8 | packet[at + 15]) ==
                static_cast<int>(dcep::ppid_binary)) {
            const std::uint8_t* user = &packet[at + 16];
            sequences.insert(std::uint32_t{user[20]} << 24 | std::uint32_t{user[21]} << 16 |
                             std::uint32_t{user[22]} << 8 | user[23]);
        }
        at += (length + 3) & ~std::size_t{3};
    }
    return sequences;
}

// Holds both ends and the two queues between them. Each end's output is only appended to a queue:
// nothing arrives until flush() delivers it and no SCTP timer advances until pump() ticks. A test
// can therefore inspect, lose or hold back packets at the exact step it wants.
class SctpAssociationTest : public ::testing::Test {
protected:
    // The server has to exist before the client's first packet is delivered. Construction only
    // queues that packet; pump() then carries the whole handshake.
    void SetUp() override {
        make_server();
        client_ = std::make_unique<Client>(to_server_);
        pump();
        ASSERT_TRUE(client_->up);
    }
    void make_server() {
        // Called again, emplace destroys the association already there before it builds the new
        // one. The callback counts each packet and notes the largest before queueing it.
        server_.emplace(token, [this](std::span<const std::uint8_t> packet) {
            ++sends_;
            if (destroyed_) ++sends_after_destruction_;
            largest_packet_ = std::max(largest_packet_, packet.size());
            to_client_.emplace_back(packet.begin(), packet.end());
        });
    }
    void TearDown() override {
        // The tests' filters hold their locals, gone by now.
        drop_up_ = nullptr;
        drop_down_ = nullptr;
        // The client's ABORT lands in to_server_, and the flush after it delivers it while the
        // server still exists.
        client_.reset();
        flush();
    }

    /// Delivers every packet in flight, both ways, until none is left.
    void flush() {
        // One packet each way per round. The bound on the rounds ends the test even if the two
        // sides were to answer each other without end.
        for (int i = 0; i < 100000 && (!to_server_.empty() || !to_client_.empty()); ++i) {
            if (!to_server_.empty()) {
                // Taken out of the queue before delivery, because the receiver may append its
                // answers while it handles the packet.
                const Bytes packet = std::move(to_server_.front());
                to_server_.pop_front();
                // A filter that returns true loses the packet. A packet for an end that is gone is
                // taken off the queue and dropped as well, so the loop still finishes.
                if (server_ && !(drop_up_ && drop_up_(packet))) server_->receive(packet);
            }
            if (!to_client_.empty()) {
                const Bytes packet = std::move(to_client_.front());
                to_client_.pop_front();
                if (client_ && !(drop_down_ && drop_down_(packet))) client_->receive(packet);
            }
        }
    }
    /// Delivers, then lets `ticks` timer ticks of 10 ms pass, delivering after each.
    void pump(int ticks = 3) {
        flush();
        for (int i = 0; i < ticks; ++i) {
            sctp_tick(10);
            flush();
        }
    }
    /// Opens a channel on `stream`; true when the server acknowledged it.
    bool open(std::uint16_t stream, const std::string& label = "idle") {
        return open_raw(stream, open_message(label));
    }
    bool open_raw(std::uint16_t stream, const Bytes& message) {
        // Only messages after this point count. Otherwise the ACK of an earlier channel on the
        // same stream would pass for a new one, as when stream 2 is opened a second time.
        const std::size_t before = client_->inbox.size();
        EXPECT_TRUE(client_->send(stream, dcep::ppid_control, message));
        pump();
        for (std::size_t i = before; i < client_->inbox.size(); ++i) {
            const Message& m = client_->inbox[i];
            if (m.stream == stream && m.ppid == dcep::ppid_control && dcep::is_ack(m.data)) return true;
        }
        return false;
    }
    /// Sends one request and returns the replies that came for it.
    std::vector<Message> ask(std::uint16_t stream, const Bytes& message, std::uint32_t ppid = dcep::ppid_binary) {
        // Returns whatever arrived since the send, on any stream, so an empty result means that
        // the server sent the client no message at all.
        const std::size_t before = client_->inbox.size();
        EXPECT_TRUE(client_->send(stream, ppid, message));
        pump(1);
        return {client_->inbox.begin() + static_cast<std::ptrdiff_t>(before), client_->inbox.end()};
    }
    /// The one reply to a request, checked against it: layout, length, echoed fields.
    wire::Reply answer(std::uint16_t stream, const Bytes& message) {
        const auto replies = ask(stream, message);
        EXPECT_EQ(replies.size(), 1u);
        // With no single reply there is nothing to check further; the empty Reply lets the
        // caller's own expectations fail instead of crashing the test.
        if (replies.size() != 1) return {};
        const Message& m = replies.front();
        EXPECT_EQ(m.stream, stream);
        EXPECT_EQ(m.ppid, dcep::ppid_binary);
        EXPECT_NE(m.flags & SCTP_UNORDERED, 0);
        EXPECT_EQ(m.data.size(), message.size());
        const auto reply = wire::parse_reply(m.data);
        const auto asked = wire::parse_request(message);
        EXPECT_TRUE(reply && asked);
        if (!reply || !asked) return {};
        EXPECT_EQ(reply->kind, asked->kind);
        EXPECT_EQ(reply->sequence, asked->sequence);
        EXPECT_EQ(reply->client_send_us, asked->client_send_us);
        // From byte 28 on the reply is padding up to the request's length, and it must be zero:
        // four bytes for a request of 32.
        for (std::size_t i = 28; i < m.data.size(); ++i) EXPECT_EQ(m.data[i], 0) << "byte " << i;
        return *reply;
    }

    std::deque<Bytes> to_server_;
    std::deque<Bytes> to_client_;
    std::optional<SctpAssociation> server_;
    std::unique_ptr<Client> client_;
    // Asked for each packet on its way up or down; true loses it. An empty function lets
    // everything through. They may also just watch, by returning false.
    std::function<bool(const Bytes&)> drop_up_;
    std::function<bool(const Bytes&)> drop_down_;
    int sends_ = 0;
    std::size_t largest_packet_ = 0;
    // Counted by the send callback once a test has set destroyed_ itself, right after it destroys
    // the server.
    int sends_after_destruction_ = 0;
    bool destroyed_ = false;
};

TEST_F(SctpAssociationTest, OpenIsAcknowledgedOnItsStream) {
    EXPECT_TRUE(open(0, "idle"));
    EXPECT_EQ(server_->open_channels(), 1u);
    EXPECT_EQ(server_->counters().channels, 1u);
    EXPECT_EQ(server_->counters().messages, 1u);
    EXPECT_EQ(server_->counters().dropped, 0u);
    EXPECT_FALSE(server_->closed());
}

TEST_F(SctpAssociationTest, AnOpenSentWithTheHandshakeIsAcknowledged) {
    // SetUp has already completed a handshake, so both ends are made anew, and nothing is
    // delivered until the OPEN is queued.
    client_.reset();
    make_server();
    client_ = std::make_unique<Client>(to_server_);
    // Queued before the association is up, so it rides with the COOKIE ECHO, as browsers send it.
    ASSERT_TRUE(client_->send(0, dcep::ppid_control, open_message("idle")));
    bool bundled = false;
    // Used only to look at the packets: it notes one that holds both chunk types and loses none.
    drop_up_ = [&](const Bytes& packet) {
        const auto types = chunk_types(packet);
        constexpr std::uint8_t data = 0, cookie_echo = 10;
        bundled |= std::find(types.begin(), types.end(), cookie_echo) != types.end() &&
                   std::find(types.begin(), types.end(), data) != types.end();
        return false;
    };
    pump();
    EXPECT_TRUE(bundled);
    ASSERT_TRUE(client_->up);
    ASSERT_EQ(client_->inbox.size(), 1u);
    EXPECT_TRUE(dcep::is_ack(client_->inbox.front().data));
    EXPECT_EQ(server_->open_channels(), 1u);
}

TEST_F(SctpAssociationTest, ProbesAndTalliesAreAnsweredWithEachChannelsCount) {
    ASSERT_TRUE(open(0, "idle"));
    ASSERT_TRUE(open(2, "download"));
    const std::uint64_t start_us = steady_us();
    std::uint64_t last_us = 0;
    // 32 is the shortest request and 1200 the longest a channel takes; 33 is no multiple of four,
    // so its chunk needs padding.
    const std::size_t sizes[] = {172, 32, 1200, 500, 33};
    for (std::uint32_t i = 0; i < 5; ++i) {
        const auto reply = answer(0, request(wire::Kind::probe, i, sizes[i]));
        EXPECT_EQ(reply.count, i + 1);
        EXPECT_GE(reply.server_receive_us, std::max(start_us, last_us));
        EXPECT_LE(reply.server_receive_us, steady_us());
        last_us = reply.server_receive_us;
    }
    // The other channel counts on its own.
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(answer(2, request(wire::Kind::probe, i)).count, i + 1);
    // A duplicate counts; a tally is answered with the count and not counted.
    EXPECT_EQ(answer(0, request(wire::Kind::probe, 2)).count, 6u);
    for (int i = 0; i < 2; ++i) {
        const auto tally = answer(0, request(wire::Kind::tally, 9, 64));
        EXPECT_EQ(tally.kind, wire::Kind::tally);
        EXPECT_EQ(tally.count, 6u);
    }
    EXPECT_EQ(answer(2, request(wire::Kind::tally, 3)).count, 3u);
    const auto& counters = server_->counters();
    // 5 probes on stream 0, 3 on stream 2, the duplicate, 2 tallies and 1 more make 12. The two
    // OPENs bring the messages to 14.
    EXPECT_EQ(counters.answered, 12u);
    EXPECT_EQ(counters.dropped, 0u);
    EXPECT_EQ(counters.messages, counters.answered + counters.channels);
}

TEST_F(SctpAssociationTest, PacketsFitTheSmallestIPv6PathInsideDTLS) {
    ASSERT_TRUE(open(0));
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(answer(0, request(wire::Kind::probe, i, 1200)).count, i + 1);
    // The lower bound makes sure that large packets were really sent, so that the limit below
    // means something.
    EXPECT_GT(largest_packet_, 600u);
    EXPECT_LE(largest_packet_, SctpAssociation::packet_limit);
}

TEST_F(SctpAssociationTest, LossTowardsTheServerShowsInTheCount) {
    ASSERT_TRUE(open(0));
    // Every packet that carries a probe whose sequence is 3 mod 4 is lost on the way up.
    std::set<std::uint32_t> lost;
    drop_up_ = [&](const Bytes& packet) {
        const auto probes = probes_in(packet);
        for (const std::uint32_t s : probes)
            if (s % 4 == 3) {
                // Losing a packet loses every probe bundled in it, so all of them are noted, not
                // just the one that matched.
                lost.insert(probes.begin(), probes.end());
                return true;
            }
        return false;
    };
    constexpr std::uint32_t sent = 40;
    std::uint32_t last_count = 0;
    for (std::uint32_t i = 0; i < sent; ++i) {
        const auto replies = ask(0, request(wire::Kind::probe, i));
        if (lost.contains(i)) {
            EXPECT_TRUE(replies.empty()) << i;
            continue;
        }
        ASSERT_EQ(replies.size(), 1u) << i;
        const auto reply = wire::parse_reply(replies.front().data);
        ASSERT_TRUE(reply);
        // The count follows arrivals, not sequence numbers: 0, 1 and 2 get counts 1, 2 and 3,
        // probe 3 is lost, and probe 4 gets 4.
        EXPECT_EQ(reply->count, last_count + 1);
        last_count = reply->count;
    }
    drop_up_ = nullptr;
    pump(300);  // the client's timers give the lost probes up; none reaches the server late
    // Exactly 3, 7, ... 39, ten in all, so no other probe shared a lost packet. The tally must
    // then report 30.
    ASSERT_EQ(lost.size(), sent / 4);
    const auto replies = ask(0, request(wire::Kind::tally, sent));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(wire::parse_reply(replies.front().data)->count, sent - lost.size());
}

TEST_F(SctpAssociationTest, AnAnswerLostOnTheWayIsNeverResent) {
    ASSERT_TRUE(open(0));
    int dropped = 0;
    drop_down_ = [&](const Bytes& packet) {
        // Loses the first downward packet that carries an answer, and no other. Only whether
        // probes_in finds something matters here, since its offset for the sequence is that of a
        // request.
        const bool carries = !probes_in(packet).empty() && dropped == 0;
        dropped += carries;
        return carries;
    };
    EXPECT_TRUE(ask(0, request(wire::Kind::probe, 0)).empty());
    ASSERT_EQ(dropped, 1);
    pump(500);  // five seconds: a retransmission would have come by now
    // The server had counted probe 0 although its answer was lost, so probe 1 is answered with 2.
    for (std::uint32_t i = 1; i < 6; ++i) EXPECT_EQ(answer(0, request(wire::Kind::probe, i)).count, i + 1);
    pump(500);
    for (const Message& m : client_->inbox) {
        if (m.ppid == dcep::ppid_binary) {
            // Sequence 0 belongs to the lost answer alone, so finding it in the inbox would mean
            // it had been resent.
            EXPECT_NE(wire::parse_reply(m.data)->sequence, 0u);
        }
    }
}

// One message the server must drop, with the stream and PPID to send it on; `what` names the row
// when a check fails.
struct Dropped {
    const char* what;
    std::uint16_t stream;
    std::uint32_t ppid;
    Bytes data;
};

TEST_F(SctpAssociationTest, EverythingElseIsDroppedAndCounted) {
    ASSERT_TRUE(open(0));
    const Bytes bad_magic = [] {
        Bytes b = request(wire::Kind::probe, 1);
        b[0] = 'X';
        return b;
    }();
    const Bytes bad_type = [] {
        Bytes b = request(wire::Kind::probe, 1);
        // Byte 3 holds the request's type, and 3 is neither a probe nor a tally.
        b[3] = 3;
        return b;
    }();
    const Bytes cut_short = [] {
        Bytes b = request(wire::Kind::probe, 1);
        b.resize(wire::min_size - 1);
        return b;
    }();
    const auto long_request = [](std::size_t size) {
        // Written at its normal size first and then stretched with zeros, so it still starts as a
        // good request and only the length is wrong.
        Bytes b = request(wire::Kind::probe, 1);
        b.resize(size);
        return b;
    };
    wire::Token other = token;
    // One bit in the last byte, so a comparison that stopped short of all sixteen bytes would let
    // it through.
    other[15] ^= 1;
    // Each row is one message and must raise the drop counter by exactly one, even the long ones
    // that don't arrive in one piece.
    const std::vector<Dropped> table = {
        {"wrong token", 0, dcep::ppid_binary, request(wire::Kind::probe, 1, 172, other)},
        {"wrong token, tally", 0, dcep::ppid_binary, request(wire::Kind::tally, 1, 172, other)},
        {"longer than a channel message", 0, dcep::ppid_binary, request(wire::Kind::probe, 1, 1201)},
        {"longest UDP request", 0, dcep::ppid_binary, request(wire::Kind::probe, 1, wire::max_size)},
        {"shorter than a request", 0, dcep::ppid_binary, cut_short},
        {"bad magic", 0, dcep::ppid_binary, bad_magic},
        {"bad type", 0, dcep::ppid_binary, bad_type},
        {"a string", 0, dcep::ppid_string, request(wire::Kind::probe, 1)},
        {"partial binary", 0, 52, request(wire::Kind::probe, 1)},
        {"no channel on the stream", 4, dcep::ppid_binary, request(wire::Kind::probe, 1)},
        {"OPEN on an open channel", 0, dcep::ppid_control, open_message("again")},
        {"an ACK from the peer", 0, dcep::ppid_control, Bytes(dcep::ack, dcep::ack + 1)},
        {"read in parts", 0, dcep::ppid_binary, long_request(20000)},
        {"past the reassembly limit", 0, dcep::ppid_binary, long_request(70000)},
    };
    std::uint64_t dropped = server_->counters().dropped;
    for (const auto& [what, stream, ppid, data] : table) {
        EXPECT_TRUE(ask(stream, data, ppid).empty()) << what;
        EXPECT_EQ(server_->counters().dropped, ++dropped) << what;
    }
    // Empty messages are neither answered nor counted.
    const std::uint64_t messages = server_->counters().messages;
    // The PPID alone says that the message is empty; the one byte is there because SCTP can't send
    // none.
    for (const std::uint32_t ppid : {dcep::ppid_string_empty, dcep::ppid_binary_empty})
        EXPECT_TRUE(ask(0, Bytes{0}, ppid).empty());
    EXPECT_EQ(server_->counters().messages, messages);
    EXPECT_EQ(server_->counters().dropped, dropped);
    // None of it counted on the channel.
    EXPECT_EQ(answer(0, request(wire::Kind::probe, 1)).count, 1u);
    // Every counted message ends in exactly one of three ways: answered, dropped or opening a
    // channel.
    EXPECT_EQ(server_->counters().messages,
              server_->counters().answered + server_->counters().dropped + server_->counters().channels);
}

TEST_F(SctpAssociationTest, MalformedOpensAreDroppedAndCounted) {
    const Bytes good = open_message("idle");
    Bytes short_label = good;
    // Bytes 8 and 9 hold the label's length, 10 and 11 the protocol's, and the label starts at 12.
    // With 5 in place of 4 the label of "idle" would end one byte outside the message.
    short_label[9] = 5;  // label length one past the end
    Bytes long_protocol = good;
    long_protocol[11] = 1;
    Bytes trailing = good;
    trailing.push_back('!');
    Bytes channel_type = good;
    channel_type[1] = 0x7f;
    Bytes not_utf8 = good;
    not_utf8[12] = 0xff;
    // Every row has a stream of its own, so none can be refused because of what an earlier row did
    // to its stream.
    const std::vector<Dropped> table = {
        {"label past the end", 0, 50, short_label},
        {"protocol past the end", 2, 50, long_protocol},
        {"bytes after the protocol", 4, 50, trailing},
        {"unknown channel type", 6, 50, channel_type},
        {"label not UTF-8", 8, 50, not_utf8},
        {"fixed part cut short", 10, 50, Bytes(good.begin(), good.begin() + 11)},
        {"an odd stream, the server's side", 1, 50, good},
    };
    std::uint64_t dropped = 0;
    for (const auto& [what, stream, ppid, data] : table) {
        EXPECT_FALSE(open_raw(stream, data)) << what;
        EXPECT_EQ(server_->counters().dropped, ++dropped) << what;
    }
    EXPECT_EQ(server_->open_channels(), 0u);
    EXPECT_EQ(server_->counters().channels, 0u);
    EXPECT_TRUE(open(12));  // the association still takes a good one
}

TEST_F(SctpAssociationTest, A9thChannelIsResetAndAClosedOneFreesItsPlace) {
    // Streams 0, 2, ... 14: eight channels on the even ids, which are the client's.
    for (std::uint16_t stream = 0; stream < 2 * SctpAssociation::max_channels; stream += 2)
        ASSERT_TRUE(open(stream)) << stream;
    EXPECT_FALSE(open(16));
    pump();
    // The channel too many is told so by a reset of its stream, not just left without an ACK, and
    // it counts as a drop but not as a channel.
    EXPECT_EQ(client_->reset_by_server, std::vector<std::uint16_t>{16});
    EXPECT_EQ(server_->counters().channels, 8u);
    EXPECT_EQ(server_->open_channels(), 8u);
    EXPECT_EQ(server_->counters().dropped, 1u);
    ASSERT_EQ(answer(2, request(wire::Kind::probe, 0)).count, 1u);

    // The client closes channel 2: the server forgets it and resets its own side too.
    ASSERT_TRUE(client_->reset(2));
    pump();
    EXPECT_EQ(server_->open_channels(), 7u);
    EXPECT_EQ(client_->reset_by_server, (std::vector<std::uint16_t>{16, 2}));
    // With the channel forgotten, a probe on its stream is treated like one on a stream never
    // opened.
    EXPECT_TRUE(ask(2, request(wire::Kind::probe, 1)).empty());
    // A new channel on the same stream counts from one.
    ASSERT_TRUE(open(2, "upload"));
    EXPECT_EQ(answer(2, request(wire::Kind::probe, 0)).count, 1u);
    EXPECT_EQ(server_->open_channels(), 8u);
    // Reopening stream 2 took the freed place, so the association is full again.
    EXPECT_FALSE(open(18));
}

TEST_F(SctpAssociationTest, ThePeersShutdownClosesTheAssociation) {
    ASSERT_TRUE(open(0));
    client_->shutdown();
    pump();
    EXPECT_TRUE(server_->closed());
}

TEST_F(SctpAssociationTest, ThePeersAbortClosesTheAssociation) {
    ASSERT_TRUE(open(0));
    client_.reset();  // linger 0: an ABORT
    pump();
    EXPECT_TRUE(server_->closed());
}

TEST_F(SctpAssociationTest, DestructionAbortsAndSendsNothingAfter) {
    ASSERT_TRUE(open(0));
    for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(client_->send(0, dcep::ppid_binary, request(wire::Kind::probe, i)));
    // Mid-traffic: probes and their answers in flight, a SACK timer running.
    flush();
    // These are queued but not delivered, so they are still under way when the server goes.
    for (std::uint32_t i = 5; i < 10; ++i) ASSERT_TRUE(client_->send(0, dcep::ppid_binary, request(wire::Kind::probe, i)));
    ASSERT_FALSE(to_server_.empty());
    // Kept as a bare pointer: usrsctp uses it only to tell addresses apart, and here it stands for
    // the destination of late packets.
    const void* address = &*server_;
    const int before = sends_;
    server_.reset();
    destroyed_ = true;
    EXPECT_EQ(sends_, before + 1);  // the ABORT
    // What was in flight, and what the client sends next, still reach the address: its
    // answers (an ABORT for a packet nobody holds) go nowhere.
    const std::deque<Bytes> in_flight = std::move(to_server_);
    to_server_.clear();
    for (const Bytes& packet : in_flight) usrsctp_conninput(const_cast<void*>(address), packet.data(), packet.size(), 0);
    // 3000 ticks of 10 ms are 30 seconds of SCTP time, in which a timer left over from the
    // association would have fired.
    for (int i = 0; i < 3000; ++i) {
        sctp_tick(10);
        for (const Bytes& packet : std::deque<Bytes>(std::move(to_server_)))
            usrsctp_conninput(const_cast<void*>(address), packet.data(), packet.size(), 0);
        to_server_.clear();
        // In the first round this hands the client the ABORT that has waited in to_client_ since
        // the destruction.
        flush();
    }
    EXPECT_EQ(sends_after_destruction_, 0);
    EXPECT_TRUE(client_->lost);  // the ABORT got there
}

}  // namespace
