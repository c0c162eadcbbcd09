/*
 * Keeps the issued tokens and decides which datagrams fit the rate caps. A held token stands in
 * three places, sessions_, order_ and its address's array, and add() and remove() change them
 * together. The public calls that take an address bring it to one form before locking mutex_;
 * remove(), expire() and the store's own take() expect the lock to be held already. Only add()
 * sweeps expired tokens, so admit() has to check the age itself.
 */
#include "server/udp/token_store.hpp"

#include <algorithm>
#include <cstring>

namespace tachline::udp {

namespace wire = protocol::udp;

// With a rate of 100 and a burst of 20, a level of 5 grows to 15 after 0.1 s and stops at 20 after
// 0.15 s.
bool Bucket::take(double units, double rate, double burst, std::chrono::steady_clock::time_point now) {
    // A zero `at` marks a bucket never used before, which starts full.
    if (at == std::chrono::steady_clock::time_point{}) {
        level = burst;
    } else if (now > at) {
        level = std::min(burst, level + rate * std::chrono::duration<double>(now - at).count());
    }
    // A `now` older than `at` neither refills nor turns the time back, so no interval is credited
    // twice.
    at = std::max(at, now);
    if (level < units) return false;
    level -= units;
    return true;
}

std::size_t TokenStore::TokenHash::operator()(const Token& token) const {
    // Tokens are random: any 8 of their bytes are already a uniform hash.
    std::uint64_t h = 0;
    std::memcpy(&h, token.data(), sizeof h);
    return static_cast<std::size_t>(h);
}

bool TokenStore::TokenEqual::operator()(const Token& a, const Token& b) const {
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

ip::address TokenStore::canonical(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

// `token` may be a reference into order_ or into the address's own array, so its last use is the
// std::find, before anything is shifted or erased.
void TokenStore::remove(const Token& token) {
    const auto it = sessions_.find(token);
    if (it == sessions_.end()) return;
    const auto owner = addresses_.find(it->second.address);
    if (owner != addresses_.end()) {
        Address& a = owner->second;
        const auto end = a.tokens.begin() + static_cast<std::ptrdiff_t>(a.held);
        const auto found = std::find(a.tokens.begin(), end, token);
        if (found != end) {
            std::copy(found + 1, end, found);
            --a.held;
        }
        // An address keeps its entry exactly as long as it holds a token; admit() relies on this
        // when it calls at().
        if (a.held == 0) addresses_.erase(owner);
    }
    order_.erase(it->second.place);
    sessions_.erase(it);
}

void TokenStore::expire(Clock::time_point now) {
    while (!order_.empty()) {
        const auto it = sessions_.find(order_.front());
        // Tokens stand in the order they were added, so the first live one ends the sweep.
        if (it != sessions_.end() && now - it->second.issued < lifetime) break;
        remove(order_.front());
    }
}

void TokenStore::add(const Token& token, const ip::address& to, Clock::time_point now) {
    const ip::address address = canonical(to);
    const std::scoped_lock lock(mutex_);
    expire(now);
    remove(token);
    if (const auto it = addresses_.find(address); it != addresses_.end() && it->second.held == wire::tokens_per_address)
        remove(it->second.tokens[0]);
    if (sessions_.size() >= wire::tokens_max) remove(order_.front());
    // Looked up only now, because the removals above may have erased this address's entry.
    Address& owner = addresses_[address];
    owner.tokens[owner.held++] = token;
    // Pushed before the session is made, so that std::prev(end()) is this token's place.
    order_.push_back(token);
    sessions_.emplace(token, Session{address, now, 0, std::prev(order_.end())});
}

TokenStore::Admission TokenStore::admit(const Token& token, const ip::address& from, wire::Kind kind,
                                        std::size_t bytes, Clock::time_point now) {
    const ip::address address = canonical(from);
    const std::scoped_lock lock(mutex_);
    const auto it = sessions_.find(token);
    if (it == sessions_.end() || it->second.address != address || now - it->second.issued >= lifetime)
        return {Verdict::unknown_token};
    Address& owner = addresses_.at(address);
    if (!take(owner.datagrams, owner.bytes, bytes, now)) return {Verdict::over_cap};
    // The count stays at UINT32_MAX rather than wrapping to zero.
    if (kind == wire::Kind::probe && it->second.count != UINT32_MAX) ++it->second.count;
    return {Verdict::accepted, it->second.count};
}

bool TokenStore::take(Bucket& datagrams, Bucket& address_bytes, std::size_t bytes, Clock::time_point now) {
    const double size = static_cast<double>(bytes);
    // Each cap is asked before any is charged, so a datagram refused by one costs the others nothing.
    Bucket d = datagrams, b = address_bytes, total = total_datagrams_, total_bytes = total_bytes_;
    if (!d.take(1, wire::address_pps, wire::address_burst, now) ||
        !b.take(size, wire::address_bytes_per_s, wire::address_bytes_per_s * burst_s, now) ||
        !total.take(1, wire::total_pps, wire::total_pps * burst_s, now) ||
        !total_bytes.take(size, wire::total_bytes_per_s, wire::total_bytes_per_s * burst_s, now))
        return false;
    // After a refusal the stored buckets still have their old time, so a later call credits the
    // whole wait.
    datagrams = d;
    address_bytes = b;
    total_datagrams_ = total;
    total_bytes_ = total_bytes;
    return true;
}

bool TokenStore::charge(const ip::address& from, std::size_t bytes, Clock::time_point now) {
    const ip::address address = canonical(from);
    const std::scoped_lock lock(mutex_);
    // An address with tokens draws on the same buckets as admit(), so both kinds of datagram share
    // one allowance.
    if (const auto it = addresses_.find(address); it != addresses_.end())
        return take(it->second.datagrams, it->second.bytes, bytes, now);
    // Only addresses of live sessions are charged here: a handful, swept as they fall idle.
    if (others_.size() >= 1024) std::erase_if(others_, [&](const auto& entry) { return now - entry.second.second >= std::chrono::seconds(1); });
    auto& [buckets, used] = others_[address];
    used = now;
    return take(buckets.datagrams, buckets.bytes, bytes, now);
}

std::size_t TokenStore::size() const {
    const std::scoped_lock lock(mutex_);
    return sessions_.size();
}

TokenStore& token_store() {
    static TokenStore store;
    return store;
}

}  // namespace tachline::udp
