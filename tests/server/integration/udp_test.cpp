// The UDP responder as a client meets it: sessions from GET /udp, answers only to the address a
// token was issued to, never larger than the request, and caps that hold under a flood.
#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"
#include "harness/udp_client.hpp"
#include "protocol/udp_wire.hpp"

namespace tachline::testing {
namespace {

namespace wire = protocol::udp;
using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

/// GET /udp from a chosen loopback address on a fresh connection: the status and the body.
std::pair<int, std::string> session_from(const char* source) {
    const auto [head, body] = fetch_from(source, "/udp");
    if (head.size() < 12 || head.find("\r\n") == std::string::npos) return {0, head};
    return {std::stoi(head.substr(9, 3)), body};
}

/// The token GET /udp gives the address.
wire::Token token_for(const char* source = "127.0.0.1") {
    const auto [status, body] = session_from(source);
    EXPECT_EQ(status, 200) << body;
    return wire::token_from_hex(json::parse(body)["token"].get<std::string>()).value();
}


/// A request of `size` bytes.
Bytes request(const wire::Token& token, std::size_t size, std::uint32_t sequence = 0,
              wire::Kind kind = wire::Kind::probe) {
    Bytes d(size);
    EXPECT_TRUE(wire::write_request({kind, token, sequence, 1000u + sequence}, d));
    return d;
}

/// Resident memory of a process, KiB.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

class UdpSession : public ServerSuite {};

TEST_F(UdpSession, GetUdpIssuesAFreshTokenForTheListenersPortNumber) {
    const HttpResponse response = fetch("GET /udp HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    const json j = json::parse(response.body);
    EXPECT_EQ(j, (json{{"token", j["token"]}, {"port", 3000}, {"expires_in_s", 600}, {"max_size", 1472}, {"max_pps", 1000}}));
    const std::string token = j["token"];
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_NE(json::parse(fetch("GET /udp HTTP/1.1\r\nHost: x\r\n\r\n").body)["token"], token);
}

TEST_F(UdpSession, OnlyALiveTokenFromItsOwnAddressIsAnswered) {
    const wire::Token mine = token_for("127.0.0.1");
    wire::Token unknown = mine;
    unknown[0] ^= 1;
    UdpClient here("127.0.0.1"), elsewhere("127.0.0.2");
    here.send(request(unknown, 64));
    elsewhere.send(request(mine, 64));
    // The same token from its own address is answered: the drops above are the rules' doing.
    here.send(request(mine, 64, 5));
    const auto replies = here.receive_all();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(wire::parse_reply(replies[0]).value().sequence, 5u);
    EXPECT_TRUE(elsewhere.receive_all().empty());
    // Over IPv6, a token from ::1 is ::1's.
    const HttpResponse v6 = fetch("GET /udp HTTP/1.1\r\nHost: x\r\n\r\n", "::1");
    const wire::Token six = wire::token_from_hex(json::parse(v6.body)["token"].get<std::string>()).value();
    UdpClient ipv6("::1");
    ipv6.send(request(six, 64, 9));
    here.send(request(six, 64, 10));
    EXPECT_EQ(ipv6.receive_all().size(), 1u);
    EXPECT_TRUE(here.receive_all().empty());
}

TEST_F(UdpSession, NoAnswerIsLongerThanItsRequestAndProbesAreCounted) {
    const wire::Token token = token_for();
    UdpClient udp;
    std::uint64_t sent_bytes = 0, answered_bytes = 0;
    std::uint32_t sequence = 0;
    std::vector<Bytes> sent;
    // Every length the layout allows at its ends and between, both kinds, and what is not a request.
    for (const std::size_t size : {std::size_t{32}, std::size_t{33}, std::size_t{172}, std::size_t{1200}, std::size_t{1472}}) {
        sent.push_back(request(token, size, sequence++));
        sent.push_back(request(token, size, sequence++, wire::Kind::tally));
    }
    Bytes too_long = request(token, 1472, sequence++);
    too_long.push_back(0);
    sent.push_back(too_long);
    Bytes truncated = request(token, 32, sequence++);
    truncated.pop_back();
    sent.push_back(truncated);
    sent.push_back(Bytes(9000, 0x54));
    std::map<std::uint32_t, std::size_t> length_of;
    for (const Bytes& d : sent) {
        udp.send(d);
        sent_bytes += d.size();
        if (const auto r = wire::parse_request(d)) length_of[r->sequence] = d.size();
    }
    const auto replies = udp.receive_all();
    ASSERT_EQ(replies.size(), 10u);
    std::uint32_t probes = 0;
    for (const Bytes& reply : replies) {
        answered_bytes += reply.size();
        const wire::Reply r = wire::parse_reply(reply).value();
        EXPECT_EQ(reply.size(), length_of.at(r.sequence)) << "sequence " << r.sequence;
        EXPECT_EQ(r.client_send_us, 1000u + r.sequence);
        if (r.kind == wire::Kind::probe) ++probes;
        EXPECT_EQ(r.count, probes) << "sequence " << r.sequence;
    }
    EXPECT_LE(answered_bytes, sent_bytes);
}

TEST_F(UdpSession, TheTallyCountsEveryProbeReceived) {
    const wire::Token token = token_for();
    UdpClient udp;
    const std::uint32_t n = 200;
    for (std::uint32_t i = 0; i < n; ++i) {
        udp.send(request(token, 172, i));
        // A client's pace: the burst of a session is smaller than 200.
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(udp.receive_all().size(), n);
    udp.send(request(token, 32, n, wire::Kind::tally));
    const auto tally = udp.receive(2s);
    ASSERT_TRUE(tally);
    EXPECT_EQ(wire::parse_reply(*tally).value().count, n);
}

TEST_F(UdpSession, HundredThousandMalformedDatagramsAreDroppedWithoutGrowth) {
    const wire::Token token = token_for();
    UdpClient udp;
    std::mt19937 random(33);
    const auto malformed = [&](int i) {
        switch (i % 5) {
            case 0: {  // random bytes, random length
                Bytes d(random() % 1600);
                for (auto& b : d) b = static_cast<std::uint8_t>(random());
                return d;
            }
            case 1: {  // truncated
                Bytes d = request(token, 64, static_cast<std::uint32_t>(i));
                d.resize(random() % wire::min_size);
                return d;
            }
            case 2: {  // oversized
                Bytes d = request(token, wire::max_size, static_cast<std::uint32_t>(i));
                d.resize(wire::max_size + 1 + random() % 600);
                return d;
            }
            case 3: {  // a token the server never issued
                wire::Token other = token;
                other[random() % wire::token_bytes] ^= static_cast<std::uint8_t>(1 + random() % 255);
                return request(other, 64 + random() % 1000, static_cast<std::uint32_t>(i));
            }
            default: {  // a reply, or a request with a bad version or type
                Bytes d = request(token, 64, static_cast<std::uint32_t>(i));
                d[2 + random() % 2] = static_cast<std::uint8_t>(0x81 + random() % 3);
                return d;
            }
        }
    };
    const auto send_batch = [&](int count) {
        for (int i = 0; i < count; ++i) {
            udp.send(malformed(i));
            // Paced, so that the server reads them all rather than the kernel dropping most.
            if (i % 200 == 199) std::this_thread::sleep_for(1ms);
        }
    };
    // Probes carry sequence numbers from here up, the malformed ones below it.
    std::uint32_t next_probe = 1'000'000;
    // Once the server has read what queued before it, a probe is answered: the replies seen
    // until then must all be probes'.
    const auto answered_after_the_queue = [&] {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const std::uint32_t sequence = next_probe++;
            udp.send(request(token, 64, sequence));
            while (const auto reply = udp.receive(200ms)) {
                const std::uint32_t seen = wire::parse_reply(*reply).value().sequence;
                EXPECT_GE(seen, 1'000'000u) << "a malformed datagram was answered";
                if (seen == sequence) return true;
            }
        }
        return false;
    };
    send_batch(5000);
    ASSERT_TRUE(answered_after_the_queue());
    const long before = rss_kib(server_->pid());
    send_batch(100000);
    ASSERT_TRUE(answered_after_the_queue()) << "the server no longer answers";
    const long after = rss_kib(server_->pid());
    EXPECT_LT(after - before, 1024) << before << " KiB before, " << after << " KiB after";
}

TEST(UdpUnbound, OneLineAfterTheReadyLineSaysSoAndTheRestWorks) {
    // The UDP port held on both families, the TCP port free.
    const UdpPortHolder holder(3000);
    ASSERT_TRUE(holder.held());
    ServerProcess server;
    ASSERT_EQ(server.wait_until_ready(), 3000);
    const std::string line = "⚠️ UDP 端口 3000 绑定失败 (" + address_in_use_text() + ")，丢包与抖动测量不可用\n";
    ASSERT_TRUE(server.wait_for_output(line)) << server.out();
    EXPECT_NE(server.out().find("：http://[::]:3000/\n" + line), std::string::npos) << server.out();
    const HttpResponse udp = fetch("GET /udp HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(udp.status, 503);
    EXPECT_EQ(json::parse(udp.body), (json{{"error", "UDP is not available on this server"}}));
    EXPECT_EQ(fetch("GET /upload HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
}

TEST(UdpBound, NoLineWhenTheSocketIsBound) {
    ASSERT_TRUE(wait_until_udp_port_free(3000));
    ServerProcess server;
    server.wait_until_ready();
    server.drain_output(500ms);
    EXPECT_EQ(server.out().find("UDP"), std::string::npos) << server.out();
}

class UdpFlood : public ServerSuite {};

TEST_F(UdpFlood, OneAddressIsCappedAndAnothersStreamKeepsEveryAnswer) {
    const wire::Token flood_token = token_for("127.0.0.1");
    const wire::Token call_token = token_for("127.0.0.2");
    UdpClient flood("127.0.0.1"), call("127.0.0.2");
    std::atomic<std::size_t> flood_answers{0};
    std::atomic<bool> stop{false};
    // When the last answer came: a slow server is still answering the queued datagrams after
    // the last was sent, and its buckets refill all that time.
    Clock::time_point last_answer{};
    std::thread counter([&] {
        while (!stop) {
            if (flood.receive(50ms)) {
                ++flood_answers;
                last_answer = Clock::now();
            }
        }
        while (flood.receive(200ms)) {
            ++flood_answers;
            last_answer = Clock::now();
        }
    });
    // 20,000 datagrams in 2 s from one address, 100 at 50 a second from the other.
    const auto start = Clock::now();
    std::thread caller([&] {
        for (std::uint32_t i = 0; i < 100; ++i) {
            std::this_thread::sleep_until(start + i * 20ms);
            call.send(request(call_token, 172, i));
        }
    });
    for (std::uint32_t i = 0; i < 20000; ++i) {
        std::this_thread::sleep_until(start + i * 100us);
        flood.send(request(flood_token, 1200, i));
    }
    const double sending = std::chrono::duration<double>(Clock::now() - start).count();
    caller.join();
    const auto calls = call.receive_all(500ms);
    stop = true;
    counter.join();
    const double seconds = std::max(sending, std::chrono::duration<double>(last_answer - start).count());
    std::set<std::uint32_t> answered;
    for (const Bytes& reply : calls) answered.insert(wire::parse_reply(reply).value().sequence);
    EXPECT_EQ(answered.size(), 100u) << "the other address's stream lost answers";
    // The cap: a burst of 250, then 1,250 a second (and 1.6 MB/s: 1,333 of 1,200 bytes).
    EXPECT_LE(flood_answers, static_cast<std::size_t>(250 + 1250 * seconds + 50)) << seconds << " s";
    EXPECT_GE(flood_answers, static_cast<std::size_t>(1250 * 1.5)) << "capped, not stopped";
}

}  // namespace
}  // namespace tachline::testing
