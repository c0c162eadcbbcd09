/*
 * Runs the server's side of DTLS without touching a socket: datagrams come in through receive()
 * and leave through the session's send_ callback. A DtlsContext makes one key and self-signed
 * certificate, whose fingerprint identifies the server, and lends its SSL_CTX to the sessions. In
 * a session, receive() exposes one datagram through pending_, and advance() continues the
 * handshake, compares the peer's fingerprint and then passes decrypted payloads to receive_. Until
 * the handshake is done, tick() must be called regularly to resend lost flights. Once failed_ or
 * closed_ is set, receive() and send() do nothing more.
 */
#include "server/webrtc/dtls.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tachline::webrtc {

namespace {

/// The certificate's validity around the start: the browser checks only its fingerprint.
constexpr long valid_before_s = 24 * 3600;
constexpr long valid_after_s = 30 * 24 * 3600;

// OpenSSL's error queue belongs to the thread, so it is emptied before throwing, lest a later
// SSL_get_error take an old entry for its own.
[[noreturn]] void fail(const char* what) {
    ERR_clear_error();
    throw std::runtime_error(std::string("DTLS set-up: ") + what);
}

}  // namespace

/// A BIO of datagrams: each write is one datagram handed to the session's sender, and a read
/// takes the one datagram the session is being given.
struct DtlsBio {
    // The BIO holds a bare pointer to the session, which must therefore stay at one address while
    // its SSL lives.
    static DtlsSession* session(BIO* bio) { return static_cast<DtlsSession*>(BIO_get_data(bio)); }

    static int write(BIO* bio, const char* data, int size) {
        BIO_clear_retry_flags(bio);
        if (size <= 0) return 0;
        // The full size is reported once send_ returns: for DTLS a datagram that does not get
        // through is simply lost, and the handshake timer makes up for it.
        session(bio)->send_(std::span(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)));
        return size;
    }

    static int read(BIO* bio, char* out, int size) {
        BIO_clear_retry_flags(bio);
        DtlsSession* s = session(bio);
        // The retry flag with -1 makes SSL_get_error answer SSL_ERROR_WANT_READ; without the flag
        // an empty queue would look like a broken connection.
        if (s->pending_.empty() || size <= 0) {
            BIO_set_retry_read(bio);
            return -1;
        }
        // A datagram is read whole or not at all: the rest of a longer one is lost, as on a socket.
        const std::size_t n = std::min(s->pending_.size(), static_cast<std::size_t>(size));
        std::memcpy(out, s->pending_.data(), n);
        s->pending_ = {};
        return static_cast<int>(n);
    }

    static long control(BIO*, int command, long, void*) {
        switch (command) {
        // Each write has already gone out, yet a flush must report success, or the handshake takes
        // its flight as unsent and does not move on.
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_DGRAM_QUERY_MTU:
        case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
            return dtls_mtu;
        // No overhead is subtracted: dtls_mtu counts the bytes of the datagram itself.
        case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
            return 0;
        default:
            return 0;
        }
    }

    static int create(BIO* bio) {
        // OpenSSL refuses to read from or write to a BIO that is not marked as initialised.
        BIO_set_init(bio, 1);
        return 1;
    }

    static BIO_METHOD* method() {
        // Built once, on first use, and shared by the sessions; it is not freed, as their BIOs
        // point to it.
        static BIO_METHOD* const made = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tachline datagrams");
            if (m == nullptr || BIO_meth_set_write(m, &write) != 1 || BIO_meth_set_read(m, &read) != 1 ||
                BIO_meth_set_ctrl(m, &control) != 1 || BIO_meth_set_create(m, &create) != 1)
                fail("no BIO method");
            return m;
        }();
        return made;
    }
};

DtlsContext::DtlsContext() {
    // No openssl.cnf is read: the server behaves the same whatever the system configures.
    if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) fail("no OpenSSL");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) fail("no P-256 key");
    X509* certificate = X509_new();
    std::array<std::uint8_t, 8> serial{};
    // Each later step runs only while `ok` holds, so a failure falls through to the one clean-up
    // below, where the free calls accept null.
    bool ok = certificate != nullptr && RAND_bytes(serial.data(), static_cast<int>(serial.size())) == 1;
    if (ok) {
        serial[0] &= 0x7F;  // a positive serial number
        BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
        ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
        BN_free(number);
    }
    X509_NAME* name = ok ? X509_get_subject_name(certificate) : nullptr;
    // Version 2 means X.509 v3, as the field counts from zero. Subject and issuer are the same
    // name, and signing comes last because the signature covers all the fields set before it.
    ok = ok && X509_set_version(certificate, 2) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(certificate), -valid_before_s) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(certificate), valid_after_s) != nullptr &&
         X509_set_pubkey(certificate, key) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tachline"), -1, -1, 0) == 1 &&
         X509_set_issuer_name(certificate, name) == 1 && X509_sign(certificate, key, EVP_sha256()) > 0;
    sdp::Fingerprint digest{};
    unsigned int digest_size = 0;
    // Taken after signing, since the fingerprint covers the signature too.
    ok = ok && X509_digest(certificate, EVP_sha256(), digest.data(), &digest_size) == 1 && digest_size == digest.size();
    if (ok) {
        context_ = SSL_CTX_new(DTLS_server_method());
        ok = context_ != nullptr && SSL_CTX_set_min_proto_version(context_, DTLS1_2_VERSION) == 1 &&
             SSL_CTX_use_certificate(context_, certificate) == 1 && SSL_CTX_use_PrivateKey(context_, key) == 1 &&
             SSL_CTX_check_private_key(context_) == 1 &&
             SSL_CTX_set_cipher_list(context_, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                               "ECDHE-ECDSA-CHACHA20-POLY1305") == 1 &&
             SSL_CTX_set1_groups_list(context_, "P-256:X25519") == 1;
    }
    // The SSL_CTX holds references of its own to the certificate and the key, so these can go on
    // success as well.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!ok) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        SSL_CTX_free(context_);
        fail("no certificate");
    }
    fingerprint_ = sdp::fingerprint_text(digest);
    // The browser's certificate is self-signed too: it is trusted by its fingerprint alone,
    // which the session checks once the handshake is done.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX*) { return 1; });
    // Without tickets or a session cache there is no resumption: each connection makes a full
    // handshake, in which the peer presents its certificate.
    SSL_CTX_set_options(context_, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET);
    // Reads must ask for a whole datagram: DtlsBio::read drops what does not fit, so reading a
    // record's header alone would lose its body.
    SSL_CTX_set_read_ahead(context_, 1);
    SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);
}

DtlsContext::~DtlsContext() { SSL_CTX_free(context_); }

DtlsSession::DtlsSession(const DtlsContext& context, const sdp::Fingerprint& expected, Send send, Receive receive)
    : expected_(expected), send_(std::move(send)), receive_(std::move(receive)) {
    ssl_ = SSL_new(context.context());
    BIO* bio = ssl_ != nullptr ? BIO_new(DtlsBio::method()) : nullptr;
    // A failure here does not throw: the session exists but is marked failed, so receive(), send()
    // and tick() do nothing.
    if (bio == nullptr) {
        SSL_free(ssl_);
        ssl_ = nullptr;
        failed_ = true;
        return;
    }
    BIO_set_data(bio, this);
    // One BIO both ways; the SSL owns it.
    BIO_up_ref(bio);
    SSL_set_bio(ssl_, bio, bio);
    // Set by hand because the context turns MTU queries off; larger handshake messages are split
    // into fragments that fit.
    SSL_set_mtu(ssl_, dtls_mtu);
    DTLS_set_link_mtu(ssl_, dtls_mtu);
    SSL_set_accept_state(ssl_);
}

DtlsSession::~DtlsSession() { SSL_free(ssl_); }

// False as well when the peer has no certificate or the digest fails. SSL_get1_peer_certificate
// hands over a reference, which is released here.
bool DtlsSession::check_peer() {
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (peer == nullptr) return false;
    sdp::Fingerprint digest{};
    unsigned int size = 0;
    const bool ok = X509_digest(peer, EVP_sha256(), digest.data(), &size) == 1 && size == digest.size();
    X509_free(peer);
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < digest.size(); ++i) difference |= static_cast<std::uint8_t>(digest[i] ^ expected_[i]);
    return ok && difference == 0;
}

void DtlsSession::receive(std::span<const std::uint8_t> datagram) {
    if (failed_ || closed_ || ssl_ == nullptr) return;
    pending_ = datagram;
    advance();
    // The span only borrows the caller's bytes, so it is cleared even when OpenSSL did not read
    // it.
    pending_ = {};
    ERR_clear_error();
}

void DtlsSession::advance() {
    if (!established_) {
        const int r = SSL_do_handshake(ssl_);
        if (r != 1) {
            const int error = SSL_get_error(ssl_, r);
            // Wanting to read is the usual result midway: the handshake spans several datagrams
            // and resumes with the next receive().
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) failed_ = true;
            return;
        }
        established_ = true;
        // This comes before the first SSL_read, so no payload from a peer with another certificate
        // reaches receive_.
        if (!check_peer()) {
            failed_ = true;
            return;
        }
    }
    std::array<std::uint8_t, 2048> record;
    // One datagram can carry several records, so reading goes on until OpenSSL has nothing more to
    // give.
    for (;;) {
        const int n = SSL_read(ssl_, record.data(), static_cast<int>(record.size()));
        if (n > 0) {
            receive_(std::span(record.data(), static_cast<std::size_t>(n)));
            // The callback may have led to a change of state, so both flags are read again before
            // the SSL is used.
            if (failed_ || closed_) return;
            continue;
        }
        // Asked directly after SSL_read, as another OpenSSL call in between could change the error
        // queue it consults. SSL_ERROR_WANT_READ sets no flag and just ends the loop.
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_ZERO_RETURN) closed_ = true;
        // A record that does not decrypt is dropped; only the peer's alert ends the connection.
        if (error == SSL_ERROR_SSL && (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0) closed_ = true;
        return;
    }
}

// True means the whole payload was encrypted and handed to send_, not that it arrived: DTLS does
// not resend application data.
bool DtlsSession::send(std::span<const std::uint8_t> payload) {
    if (!established_ || failed_ || closed_ || payload.empty()) return false;
    const int n = SSL_write(ssl_, payload.data(), static_cast<int>(payload.size()));
    ERR_clear_error();
    return n == static_cast<int>(payload.size());
}

void DtlsSession::tick() {
    // Only handshake flights are resent, so an established session needs no timer.
    // DTLSv1_handle_timeout returns 0 while the timer is still running and 1 after a resend.
    if (established_ || failed_ || ssl_ == nullptr) return;
    // Below zero: the flight went unanswered too often.
    if (DTLSv1_handle_timeout(ssl_) < 0) failed_ = true;
    ERR_clear_error();
}

}  // namespace tachline::webrtc
