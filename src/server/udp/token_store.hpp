#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "protocol/udp_wire.hpp"

namespace tachline::udp {

namespace ip = boost::asio::ip;
using protocol::udp::Token;

/// A token bucket: `rate` units a second, at most `burst` saved up.
struct Bucket {
    double level = 0;
    std::chrono::steady_clock::time_point at{};
    /// Refills up to `now` and takes `units` when they are there.
    bool take(double units, double rate, double burst, std::chrono::steady_clock::time_point now);
};

/// The UDP sessions: each token the HTTP side issued, bound to the address it was issued to,
/// with its datagram count; and the rate caps, per address and in total. Bounded: at most
/// tokens_per_address per address and tokens_max in all.
class TokenStore {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds lifetime{protocol::udp::token_lifetime_s};
    /// Caps' bursts hold this long of their rate.
    static constexpr double burst_s = 0.2;

    enum class Verdict { accepted, unknown_token, over_cap };
    struct Admission {
        Verdict verdict = Verdict::unknown_token;
        /// The session's count after this datagram (accepted only).
        std::uint32_t count = 0;
    };

    /// Adds `token` for an address at `now`: the address's oldest goes when it holds
    /// tokens_per_address already, the oldest of all when the store is full.
    void add(const Token& token, const ip::address& to, Clock::time_point now);

    /// Judges a well-formed request: its token must be live and issued to `from`, and the
    /// datagram within the caps. An accepted probe is counted; a tally is not.
    Admission admit(const Token& token, const ip::address& from, protocol::udp::Kind kind, std::size_t bytes,
                    Clock::time_point now);

    /// Charges a datagram of another protocol on the socket from `from` to the same caps; false
    /// when over one of them (nothing charged then). An address with no token has caps of its own.
    bool charge(const ip::address& from, std::size_t bytes, Clock::time_point now);

    /// Live and expired tokens held.
    std::size_t size() const;

    /// An IPv4-mapped IPv6 address as IPv4, any other as it is.
    static ip::address canonical(const ip::address& address);

private:
    struct TokenHash {
        std::size_t operator()(const Token& token) const;
    };
    /// Compares all 16 bytes whatever the first difference: the time taken tells nothing.
    struct TokenEqual {
        bool operator()(const Token& a, const Token& b) const;
    };
    struct Session;
    using Order = std::list<Token>;
    struct Session {
        ip::address address;
        Clock::time_point issued;
        std::uint32_t count = 0;
        /// This token's place in order_.
        Order::iterator place;
    };
    struct Address {
        /// The address's tokens, oldest first.
        std::array<Token, protocol::udp::tokens_per_address> tokens{};
        std::size_t held = 0;
        Bucket datagrams, bytes;
    };

    struct Buckets {
        Bucket datagrams, bytes;
    };
    /// Takes one datagram of `bytes` from the address's and the total caps, or none of them.
    bool take(Bucket& datagrams, Bucket& address_bytes, std::size_t bytes, Clock::time_point now);
    void remove(const Token& token);
    /// Drops the expired tokens, the oldest first.
    void expire(Clock::time_point now);

    mutable std::mutex mutex_;
    std::unordered_map<Token, Session, TokenHash, TokenEqual> sessions_;
    std::unordered_map<ip::address, Address> addresses_;
    /// Every token held, the oldest first.
    Order order_;
    Bucket total_datagrams_, total_bytes_;
    /// The caps of addresses that hold no token; an entry idle for a second is full again and goes.
    std::unordered_map<ip::address, std::pair<Buckets, Clock::time_point>> others_;
};

/// The server's one store, filled by GET /udp and read by the UDP responder.
TokenStore& token_store();

/// 16 bytes from the operating system's random source.
Token random_token();

}  // namespace tachline::udp
