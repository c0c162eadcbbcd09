#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "http/message.hpp"

namespace tachline::app {

/// Upload body bytes the server has received from each client address, with the count's
/// recent history. A browser's upload progress counts what it handed to its sockets, which
/// on a deep queue runs megabytes ahead of what has arrived; this is what arrived.
class UploadTally {
public:
    using Clock = std::chrono::steady_clock;
    /// Resolution of the history.
    static constexpr std::chrono::milliseconds step{100};
    /// Steps of history kept per address: 25.6 s.
    static constexpr std::size_t history_steps = 256;
    /// Addresses kept; a new one beyond that replaces the one idle longest.
    static constexpr std::size_t address_limit = 1024;

    /// Counts bytes received from an address at a time.
    void add(const boost::asio::ip::address& from, std::uint64_t bytes, Clock::time_point at);

    /// The address's count at `at` (first), and at each step before it for as far as the
    /// history reaches (at most history_steps more): element k is the count at
    /// `at` - k x step, rounded down to a step boundary; a history that reaches back to the
    /// first bytes ends with the 0 before them. An unknown address has [0].
    std::vector<std::uint64_t> history(const boost::asio::ip::address& from, Clock::time_point at) const;

private:
    struct Entry {
        std::uint64_t total = 0;
        /// Step of the first and the latest bytes counted.
        std::int64_t first_step = 0, last_step = 0;
        /// counts[s % history_steps]: the total at the start of step s, for the steps up to
        /// last_step.
        std::array<std::uint64_t, history_steps> counts{};
    };

    static std::int64_t step_of(Clock::time_point at);
    /// The key of an address: an IPv4-mapped IPv6 address counts as its IPv4 address.
    static boost::asio::ip::address key(const boost::asio::ip::address& from);

    mutable std::mutex mutex_;
    std::unordered_map<boost::asio::ip::address, Entry> entries_;
};

/// The server's one tally.
UploadTally& upload_tally();

/// POST /upload: answered at once, like the probe; the connection drains the body beside
/// the answer and tells the tally what arrives.
http::Response receive_counted_upload(const http::Request& request);

/// Counts body bytes that arrived from an address, now.
void count_upload(const http::PeerAddress& from, std::uint64_t bytes);

/// GET /received: the tally's history for the requesting address, as JSON
/// {"step_ms":100,"bytes":[now, 100 ms before, ...]}.
http::Response serve_received(const http::Request& request);

}  // namespace tachline::app
