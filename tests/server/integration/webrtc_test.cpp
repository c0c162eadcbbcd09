// The data channel's signalling and transport as a browser meets them: POST /webrtc's answers,
// connectivity checks answered only when signed and from the session's address (never larger
// than they are), the DTLS handshake over the checked path with the offer's certificate only,
// and caps that hold under a flood of checks.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"
#include "harness/udp_client.hpp"
#include "harness/test_build_fixture.hpp"
#include "server/webrtc/stun.hpp"

namespace tachline::testing {
namespace {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
namespace stun = webrtc::stun;

const std::string zero_fingerprint =
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

/// Whether the server under test has WebRTC: a build without it (Windows) is run with
/// TACHLINE_SERVER_WEBRTC=0, and answers 503.
bool server_has_webrtc() {
    const char* has = std::getenv("TACHLINE_SERVER_WEBRTC");
    return has == nullptr || std::string_view(has) != "0";
}

/// One server for a suite's tests, which a server without WebRTC skips.
class WebRtcSuite : public ServerSuite {
protected:
    void SetUp() override {
        if (!server_has_webrtc()) GTEST_SKIP() << "a server without WebRTC";
    }
};

std::string offer(const std::string& fingerprint = zero_fingerprint, const std::string& ufrag = "brws") {
    return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
           "a=ice-ufrag:" + ufrag + "\r\na=ice-pwd:browserpasswordbrowserpw\r\n"
           "a=fingerprint:sha-256 " + fingerprint + "\r\na=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\n";
}

HttpResponse post(const std::string& body, const std::string& host = "127.0.0.1",
                  const std::string& type = "application/json") {
    return fetch("POST /webrtc HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                 host);
}

/// What the answer gives the browser to check with.
struct Session {
    std::string ufrag, pwd, token, sdp;
};

Session open_session(const std::string& fingerprint = zero_fingerprint, const std::string& host = "127.0.0.1") {
    const HttpResponse response = post(json{{"sdp", offer(fingerprint)}}.dump(), host);
    EXPECT_EQ(response.status, 200) << response.body;
    const json j = json::parse(response.body);
    Session s;
    s.sdp = j["sdp"];
    s.token = j["token"];
    std::smatch m;
    if (std::regex_search(s.sdp, m, std::regex("a=ice-ufrag:(\\S+)\r\n"))) s.ufrag = m[1];
    if (std::regex_search(s.sdp, m, std::regex("a=ice-pwd:(\\S+)\r\n"))) s.pwd = m[1];
    return s;
}

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

void attribute(Bytes& b, std::uint16_t type, const Bytes& value) {
    const std::size_t at = b.size();
    b.resize(at + 4 + ((value.size() + 3) & ~std::size_t{3}));
    put16(b, at, type);
    put16(b, at + 2, static_cast<std::uint16_t>(value.size()));
    std::copy(value.begin(), value.end(), b.begin() + static_cast<long>(at) + 4);
    put16(b, 2, static_cast<std::uint16_t>(b.size() - 20));
}

/// A browser's connectivity check: USERNAME, optionally PRIORITY and USE-CANDIDATE, then
/// MESSAGE-INTEGRITY under `key` and FINGERPRINT, as RFC 8445 has them.
Bytes check(const std::string& username, const std::string& key, bool priority = true, bool use_candidate = false) {
    static std::mt19937 random(7);
    Bytes b(20);
    put16(b, 0, stun::binding_request);
    const std::uint8_t cookie[] = {0x21, 0x12, 0xA4, 0x42};
    std::copy(std::begin(cookie), std::end(cookie), b.begin() + 4);
    for (std::size_t i = 8; i < 20; ++i) b[i] = static_cast<std::uint8_t>(random());
    attribute(b, stun::username, Bytes(username.begin(), username.end()));
    if (priority) attribute(b, stun::priority, {0x6e, 0x00, 0x01, 0xff});
    if (use_candidate) attribute(b, stun::use_candidate, {});
    const std::size_t integrity_at = b.size();
    attribute(b, stun::message_integrity, Bytes(20));
    unsigned int size = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), b.data(), integrity_at,
         b.data() + integrity_at + 4, &size);
    const std::size_t fingerprint_at = b.size();
    attribute(b, stun::fingerprint, Bytes(4));
    const std::uint32_t crc = stun::crc32(std::span(b.data(), fingerprint_at)) ^ stun::fingerprint_xor;
    for (int i = 0; i < 4; ++i) b[fingerprint_at + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return b;
}


class WebRtcSignalling : public WebRtcSuite {};

TEST_F(WebRtcSignalling, AnOfferIsAnsweredWithTheAddressTheBrowserReached) {
    const struct {
        const char* host;
        const char* connection;
    } cases[] = {{"127.0.0.1", "c=IN IP4 127.0.0.1\r\n"}, {"::1", "c=IN IP6 ::1\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const HttpResponse response = post(json{{"sdp", offer()}}.dump(), c.host);
        ASSERT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(response.header("Content-Type"), "application/json");
        EXPECT_EQ(response.header("Cache-Control"), "no-store");
        const json j = json::parse(response.body);
        EXPECT_EQ(j.size(), 3u);
        EXPECT_EQ(j["max_size"], 1200);
        EXPECT_TRUE(std::regex_match(j["token"].get<std::string>(), std::regex("[0-9a-f]{32}")));
        const std::string sdp = j["sdp"];
        EXPECT_NE(sdp.find(c.connection), std::string::npos) << sdp;
        EXPECT_NE(sdp.find("m=application 3000 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos) << sdp;
        EXPECT_NE(sdp.find(std::string("a=candidate:1 1 udp 2130706431 ") + c.host + " 3000 typ host\r\n"), std::string::npos);
        EXPECT_TRUE(std::regex_search(sdp, std::regex("\r\na=ice-ufrag:[A-Za-z0-9+/]{8}\r\na=ice-pwd:[A-Za-z0-9+/]{24}\r\n")));
        EXPECT_TRUE(std::regex_search(sdp, std::regex("\r\na=fingerprint:sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}\r\n")));
    }
    // Each session is its own.
    EXPECT_NE(open_session().pwd, open_session().pwd);
}

TEST_F(WebRtcSignalling, WhatIsNotAnOfferIsRefusedWithItsReason) {
    const struct {
        std::string body;
        int status;
        const char* reason;
    } cases[] = {
        {"not json", 400, "The body is not JSON."},
        {"[1]", 400, "The body is not JSON."},
        {R"({"offer":"v=0"})", 400, "The body has no \"sdp\" string."},
        {R"({"sdp":1})", 400, "The body has no \"sdp\" string."},
        {json{{"sdp", "v=0\r\n"}}.dump(), 400, "The offer has no m=application section of UDP/DTLS/SCTP webrtc-datachannel."},
        {json{{"sdp", std::regex_replace(offer(), std::regex("a=setup:actpass"), "a=setup:passive")}}.dump(), 400,
         "The offer's a=setup must be actpass or active."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const HttpResponse response = post(c.body);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.header("Content-Type"), "application/json");
        EXPECT_EQ(json::parse(response.body), (json{{"error", c.reason}}));
    }
    // A body past 16 KiB is not read; one of no declared length neither.
    EXPECT_EQ(post(json{{"sdp", offer() + std::string(16 * 1024, 'x')}}.dump()).status, 413);
    EXPECT_EQ(post(std::string(16 * 1024, ' ') ).status, 400);
    const HttpResponse chunked = fetch("POST /webrtc HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.status, 411);
    EXPECT_EQ(fetch("GET /webrtc HTTP/1.1\r\nHost: x\r\n\r\n").status, 405);
    // A body that comes in parts is read whole, and the connection goes on to the request after it.
    const std::string body = json{{"sdp", offer()}}.dump();
    RawClient client;
    client.send("POST /webrtc HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body.substr(0, 100));
    std::this_thread::sleep_for(100ms);
    client.send(body.substr(100) + "GET /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    const HttpResponse first = client.read_response();
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_TRUE(json::parse(first.body).contains("sdp"));
    const HttpResponse second = client.read_response();
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, "");
}

class WebRtcChecks : public WebRtcSuite {};

TEST_F(WebRtcChecks, OnlyASignedCheckFromTheSessionsAddressIsAnswered) {
    const Session s = open_session();
    const std::string username = s.ufrag + ":brws";
    UdpClient here("127.0.0.1"), elsewhere("127.0.0.2");
    here.send(check(username, s.pwd + "x"));
    here.send(check(s.ufrag + ":brwx", s.pwd));
    here.send(check("brws:" + s.ufrag, s.pwd));
    elsewhere.send(check(username, s.pwd));
    Bytes no_fingerprint = check(username, s.pwd);
    no_fingerprint.resize(no_fingerprint.size() - 8);
    put16(no_fingerprint, 2, static_cast<std::uint16_t>(no_fingerprint.size() - 20));
    here.send(no_fingerprint);
    Bytes bad_fingerprint = check(username, s.pwd);
    bad_fingerprint.back() ^= 1;
    here.send(bad_fingerprint);
    EXPECT_TRUE(here.receive_all().empty());
    EXPECT_TRUE(elsewhere.receive_all().empty());
    // The same check, rightly signed, from the session's address.
    const Bytes good = check(username, s.pwd);
    here.send(good);
    const auto reply = here.receive(2s);
    ASSERT_TRUE(reply);
    const auto message = stun::parse(*reply);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, stun::binding_success);
    EXPECT_TRUE(std::equal(good.begin() + 8, good.begin() + 20, message->transaction.begin()));
    EXPECT_TRUE(stun::integrity_valid(*reply, *message, s.pwd));
    EXPECT_TRUE(stun::fingerprint_valid(*reply, *message));
    EXPECT_EQ(stun::xor_mapped(*reply), here.local());
    EXPECT_LE(reply->size(), good.size());
}

TEST_F(WebRtcChecks, NoAnswerIsLargerThanItsCheck) {
    // The smallest check (no PRIORITY) is 72 bytes: the IPv4 answer (64) fits, the IPv6 one (76) does not.
    const struct {
        const char* host;
        bool priority;
        bool answered;
    } cases[] = {{"127.0.0.1", false, true}, {"::1", false, false}, {"::1", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.priority ? " with PRIORITY" : ""));
        const Session s = open_session(zero_fingerprint, c.host);
        UdpClient udp(c.host);
        const Bytes request = check(s.ufrag + ":brws", s.pwd, c.priority);
        udp.send(request);
        const auto reply = udp.receive(c.answered ? 2000ms : 500ms);
        ASSERT_EQ(reply.has_value(), c.answered) << request.size() << " bytes";
        if (reply) {
            EXPECT_LE(reply->size(), request.size());
        }
    }
}

/// A DTLS client with a certificate of its own, over a connected UDP socket.
class DtlsClient {
public:
    DtlsClient() {
        key_ = EVP_EC_gen("P-256");
        certificate_ = X509_new();
        X509_set_version(certificate_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate_), 3600);
        X509_set_pubkey(certificate_, key_);
        X509_NAME* name = X509_get_subject_name(certificate_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("browser"), -1, -1, 0);
        X509_set_issuer_name(certificate_, name);
        X509_sign(certificate_, key_, EVP_sha256());
        std::array<std::uint8_t, 32> digest{};
        unsigned int size = 0;
        X509_digest(certificate_, EVP_sha256(), digest.data(), &size);
        constexpr char hex[] = "0123456789ABCDEF";
        for (const std::uint8_t b : digest) {
            if (!fingerprint_.empty()) fingerprint_ += ':';
            fingerprint_ += hex[b >> 4];
            fingerprint_ += hex[b & 15];
        }
    }
    ~DtlsClient() {
        X509_free(certificate_);
        EVP_PKEY_free(key_);
    }
    const std::string& fingerprint() const { return fingerprint_; }

    /// Runs the handshake over the socket; whether it completed, and the server's fingerprint.
    bool handshake(UdpClient& udp, std::string& server_fingerprint, std::chrono::milliseconds within = 5s) {
        SSL_CTX* context = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_use_certificate(context, certificate_);
        SSL_CTX_use_PrivateKey(context, key_);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        SSL* ssl = SSL_new(context);
        BIO* bio = BIO_new_dgram(udp.fd(), BIO_NOCLOSE);
        // The socket is connected to the server: the BIO sends to its peer.
        BIO_ADDR* server = BIO_ADDR_new();
        const in_addr loopback{htonl(INADDR_LOOPBACK)};
        BIO_ADDR_rawmake(server, AF_INET, &loopback, sizeof loopback, htons(3000));
        BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, server);
        BIO_ADDR_free(server);
        timeval timeout{0, 500'000};
        BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_RECV_TIMEOUT, 0, &timeout);
        SSL_set_bio(ssl, bio, bio);
        bool done = false;
        const auto deadline = Clock::now() + within;
        while (!done && Clock::now() < deadline) {
            const int r = SSL_connect(ssl);
            if (r == 1) {
                done = true;
            } else if (SSL_get_error(ssl, r) == SSL_ERROR_WANT_READ) {
                DTLSv1_handle_timeout(ssl);
            } else {
                // The server's alert, or a failed read: whatever it is, no handshake.
                break;
            }
        }
        if (done) {
            X509* peer = SSL_get1_peer_certificate(ssl);
            std::array<std::uint8_t, 32> digest{};
            unsigned int size = 0;
            X509_digest(peer, EVP_sha256(), digest.data(), &size);
            X509_free(peer);
            constexpr char hex[] = "0123456789ABCDEF";
            server_fingerprint.clear();
            for (const std::uint8_t b : digest) {
                if (!server_fingerprint.empty()) server_fingerprint += ':';
                server_fingerprint += hex[b >> 4];
                server_fingerprint += hex[b & 15];
            }
        }
        SSL_free(ssl);
        SSL_CTX_free(context);
        ERR_clear_error();
        return done;
    }

private:
    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
    std::string fingerprint_;
};

TEST_F(WebRtcChecks, TheHandshakeGoesOnlyOverACheckedPathAndOnlyWithTheOffersCertificate) {
    DtlsClient browser;
    std::string server_fingerprint;
    {
        // No check fixed this path: the ClientHello gets nothing back.
        const Session s = open_session(browser.fingerprint());
        UdpClient udp;
        EXPECT_FALSE(browser.handshake(udp, server_fingerprint, 1500ms));
    }
    {
        const Session s = open_session(browser.fingerprint());
        UdpClient udp;
        udp.send(check(s.ufrag + ":brws", s.pwd));
        ASSERT_TRUE(udp.receive(2s));
        ASSERT_TRUE(browser.handshake(udp, server_fingerprint));
        EXPECT_NE(s.sdp.find("a=fingerprint:sha-256 " + server_fingerprint + "\r\n"), std::string::npos);
        // The session lives on: its checks are still answered.
        udp.send(check(s.ufrag + ":brws", s.pwd));
        EXPECT_TRUE(udp.receive(2s));
    }
    {
        // Another certificate than the offer names: the session ends at the handshake's end.
        const Session s = open_session(zero_fingerprint);
        UdpClient udp;
        udp.send(check(s.ufrag + ":brws", s.pwd));
        ASSERT_TRUE(udp.receive(2s));
        browser.handshake(udp, server_fingerprint);
        udp.receive_all(200ms);
        udp.send(check(s.ufrag + ":brws", s.pwd));
        EXPECT_FALSE(udp.receive(500ms));
    }
}

TEST_F(WebRtcChecks, AnUnansweredServerFlightIsSentAgain) {
    const Session s = open_session();
    UdpClient udp;
    udp.send(check(s.ufrag + ":brws", s.pwd));
    ASSERT_TRUE(udp.receive(2s));
    // A client's first flight, taken from a memory BIO; the client then says nothing more.
    SSL_CTX* context = SSL_CTX_new(DTLS_client_method());
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_connect(ssl);
    Bytes hello(static_cast<std::size_t>(BIO_ctrl_pending(out)));
    ASSERT_GT(BIO_read(out, hello.data(), static_cast<int>(hello.size())), 0);
    SSL_free(ssl);
    SSL_CTX_free(context);
    ERR_clear_error();
    udp.send(hello);
    const auto start = Clock::now();
    std::vector<double> arrivals;
    while (Clock::now() - start < 2500ms) {
        if (const auto d = udp.receive(100ms)) {
            EXPECT_EQ((*d)[0], 22) << "a handshake record";
            arrivals.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    ASSERT_FALSE(arrivals.empty());
    EXPECT_LT(arrivals.front(), 0.5);
    // The flight again after the first retransmission time (1 s), from the server's own timer.
    EXPECT_GT(arrivals.back(), 0.8) << arrivals.size() << " datagrams";
}

TEST_F(WebRtcChecks, AFifthSessionOfAnAddressEndsItsOldest) {
    std::vector<Session> sessions;
    for (int i = 0; i < 5; ++i) sessions.push_back(open_session());
    UdpClient udp;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        SCOPED_TRACE(i);
        udp.send(check(sessions[i].ufrag + ":brws", sessions[i].pwd));
        EXPECT_EQ(udp.receive(i == 0 ? 500ms : 2000ms).has_value(), i != 0);
    }
}

// The test build's timeouts, a twentieth of the server's: 0.75 s for a session no check came
// to, 1.5 s after a session's last datagram.
class WebRtcTimeouts : public TestBuildSuite {
protected:
    void SetUp() override {
        if (!server_has_webrtc()) GTEST_SKIP() << "a server without WebRTC";
        TestBuildSuite::SetUp();
    }
};

TEST_F(WebRtcTimeouts, ASessionEndsWhenNoCheckComesAndWhenItFallsQuiet) {
    const Session unchecked = open_session(), checked = open_session();
    UdpClient udp;
    udp.send(check(checked.ufrag + ":brws", checked.pwd));
    ASSERT_TRUE(udp.receive(2s));
    std::this_thread::sleep_for(1000ms);
    // Past the unchecked time: the session nobody checked has ended, the checked one lives.
    udp.send(check(unchecked.ufrag + ":brws", unchecked.pwd));
    EXPECT_FALSE(udp.receive(300ms));
    udp.send(check(checked.ufrag + ":brws", checked.pwd));
    ASSERT_TRUE(udp.receive(2s));
    // Quiet for longer than the idle time: it ends too.
    std::this_thread::sleep_for(1800ms);
    udp.send(check(checked.ufrag + ":brws", checked.pwd));
    EXPECT_FALSE(udp.receive(300ms));
}

/// POST /webrtc from a chosen loopback address: the answer's ice-ufrag and ice-pwd.
Session open_session_from(const char* source) {
    const int fd = connect_from(source);
    EXPECT_GE(fd, 0) << source;
    const std::string body = json{{"sdp", offer()}}.dump();
    const std::string request = "POST /webrtc HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    Session s;
    std::smatch m;
    if (std::regex_search(answer, m, std::regex("a=ice-ufrag:(\\S+?)\\\\r\\\\n"))) s.ufrag = m[1];
    if (std::regex_search(answer, m, std::regex("a=ice-pwd:(\\S+?)\\\\r\\\\n"))) s.pwd = m[1];
    EXPECT_FALSE(s.pwd.empty()) << answer;
    return s;
}

TEST_F(WebRtcChecks, WithEveryPlaceTakenTheIdlestSessionGoes) {
    const Session first = open_session_from("127.0.0.1"), idlest = open_session_from("127.0.0.1");
    UdpClient udp;
    // The first is checked after the second was opened: the second is the idlest of all.
    udp.send(check(first.ufrag + ":brws", first.pwd));
    ASSERT_TRUE(udp.receive(2s));
    // 62 more from other addresses (4 each) fill the 64 places; one more ends the idlest.
    for (int i = 0; i < 63; ++i) open_session_from(("127.0.1." + std::to_string(1 + i / 4)).c_str());
    udp.send(check(idlest.ufrag + ":brws", idlest.pwd));
    EXPECT_FALSE(udp.receive(500ms));
    udp.send(check(first.ufrag + ":brws", first.pwd));
    EXPECT_TRUE(udp.receive(2s));
}

class WebRtcFlood : public WebRtcSuite {};

TEST_F(WebRtcFlood, ChecksFromOneAddressAreCapped) {
    const Session s = open_session();
    UdpClient udp;
    const Bytes request = check(s.ufrag + ":brws", s.pwd);
    const int sent = 4000;
    const auto start = Clock::now();
    for (int i = 0; i < sent; ++i) udp.send(request);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t answered = udp.receive_all().size();
    // The address's burst (250) and its rate (1,250/s) over the time the checks took to send,
    // with the time to the last answer as slack.
    EXPECT_LE(answered, 250 + static_cast<std::size_t>(1250 * (seconds + 0.3)));
    EXPECT_GE(answered, 250u);
    EXPECT_LT(answered, static_cast<std::size_t>(sent));
}

TEST(WebRtcUnavailable, WithoutItsUdpSocketAnOfferIsAnswered503) {
    // The UDP port held on both families, the TCP port free.
    const UdpPortHolder holder(3000);
    ASSERT_TRUE(holder.held());
    ServerProcess server;
    ASSERT_EQ(server.wait_until_ready(), 3000);
    const HttpResponse response = post(json{{"sdp", offer()}}.dump());
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(json::parse(response.body), (json{{"error", "WebRTC is not available on this server"}}));
}

TEST(WebRtcUnavailable, AServerWithoutWebRtcAnswersAnOfferWith503) {
    if (server_has_webrtc()) GTEST_SKIP() << "the server has WebRTC";
    ServerProcess server;
    server.wait_until_ready();
    const HttpResponse response = post(json{{"sdp", offer()}}.dump());
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    EXPECT_EQ(json::parse(response.body), (json{{"error", "WebRTC is not available on this server"}}));
}

}  // namespace
}  // namespace tachline::testing
