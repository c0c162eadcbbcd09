#pragma once

// DTLS 1.2, server side, for the data channel's transport: one certificate made at start-up,
// and per session an OpenSSL connection driven by datagrams handed in and handed out (no socket
// of its own), on the UDP responder's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/webrtc/sdp.hpp"

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using BIO = struct bio_st;

namespace tachline::webrtc {

/// The server's certificate (ECDSA P-256, self-signed, in memory only) and the DTLS context
/// that offers it.
class DtlsContext {
public:
    /// Made once per process; throws std::runtime_error when OpenSSL fails.
    DtlsContext();
    ~DtlsContext();
    DtlsContext(const DtlsContext&) = delete;
    DtlsContext& operator=(const DtlsContext&) = delete;

    /// "AA:BB:..." of the certificate's SHA-256, for the answer's a=fingerprint.
    const std::string& fingerprint() const { return fingerprint_; }
    SSL_CTX* context() const { return context_; }

private:
    SSL_CTX* context_ = nullptr;
    std::string fingerprint_;
};

/// The records' room in a datagram: what the browser's path takes without fragmenting.
inline constexpr int dtls_mtu = 1200;

/// One DTLS connection as the server.
class DtlsSession {
public:
    /// Each datagram the connection sends (on the caller's thread, during the calls below).
    using Send = std::function<void(std::span<const std::uint8_t>)>;
    /// Each application record's payload once the handshake is done.
    using Receive = std::function<void(std::span<const std::uint8_t>)>;

    DtlsSession(const DtlsContext& context, const sdp::Fingerprint& expected, Send send, Receive receive);
    ~DtlsSession();
    DtlsSession(const DtlsSession&) = delete;
    DtlsSession& operator=(const DtlsSession&) = delete;

    /// A datagram from the browser (first byte 20..63).
    void receive(std::span<const std::uint8_t> datagram);
    /// Sends `payload` as one application record; false before the handshake ends or after it failed.
    bool send(std::span<const std::uint8_t> payload);
    /// Retransmits a handshake flight whose time has come.
    void tick();

    bool established() const { return established_; }
    /// The handshake failed, the peer's certificate was not the offer's, or the peer closed.
    bool failed() const { return failed_; }
    bool closed() const { return closed_; }

private:
    void advance();
    bool check_peer();

    SSL* ssl_ = nullptr;
    sdp::Fingerprint expected_;
    Send send_;
    Receive receive_;
    bool established_ = false, failed_ = false, closed_ = false;
    /// The datagram being read: the BIO hands it to OpenSSL once.
    std::span<const std::uint8_t> pending_;
    friend struct DtlsBio;
};

}  // namespace tachline::webrtc
