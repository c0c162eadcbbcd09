#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "protocol/protocol.hpp"
#include "server/http/message.hpp"

namespace tachline::app {

/// Upload body bytes the server has received for each test, with the count's recent
/// history. A browser's upload progress counts what it handed to its sockets, which on a
/// deep queue runs megabytes ahead of what has arrived; this is what arrived.
class UploadTally {
public:
    using Clock = std::chrono::steady_clock;
    /// Resolution of the history.
    static constexpr std::chrono::milliseconds step{100};
    /// Steps of history kept per tally: 25.6 s. A tally that has received nothing for as
    /// long is forgotten, so the next holder of an address starts from nothing.
    static constexpr std::size_t history_steps = 256;
    /// A tally is moving while it has received bytes within this many steps: a test whose
    /// transfer shows no progress for that long has given up, and the page asks for its
    /// count at once when its upload phase ends.
    static constexpr std::int64_t moving_steps = protocol::stall_ms / step.count();
    /// Tallies kept. A new one beyond that replaces the one idle longest; while every one is
    /// moving, a new one is turned away and its bytes are counted nowhere.
    static constexpr std::size_t tally_limit = 1024;

    /// Whose uploads a tally counts: one test's, named by the id in its requests, or an
    /// address's uploads that name no test. An IPv4-mapped IPv6 address is its IPv4 address.
    struct Key {
        Key(const boost::asio::ip::address& from, std::string test_id = {});
        boost::asio::ip::address address;
        /// Empty: no test named.
        std::string test;
        bool operator==(const Key&) const = default;
    };

    /// Counts bytes received for a key at a time; false when they were counted nowhere,
    /// because the table is full of moving tallies.
    bool add(const Key& key, std::uint64_t bytes, Clock::time_point at);

    /// The key's count at `at` (first), and at each step before it for as far as the
    /// history reaches (at most history_steps more): element k is the count at
    /// `at` - k x step, rounded down to a step boundary; a history that reaches back to the
    /// first bytes ends with the 0 before them. None when there is no tally for the key.
    /// A tally begun soon after the table turned one away or dropped one still idle (whose
    /// test may be this one, counted in part before) ends without that 0: what arrived
    /// before it is unknown.
    std::optional<std::vector<std::uint64_t>> history(const Key& key, Clock::time_point at) const;

private:
    struct Entry {
        std::uint64_t total = 0;
        /// Step of the first and the latest bytes counted.
        std::int64_t first_step = 0, last_step = 0;
        /// False when bytes of the key may have arrived uncounted before first_step.
        bool counted_from_start = true;
        /// counts[s % history_steps]: the total at the start of step s, for the steps up to
        /// last_step.
        std::array<std::uint64_t, history_steps> counts{};
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    using Entries = std::unordered_map<Key, Entry, KeyHash>;

    static std::int64_t step_of(Clock::time_point at);
    /// Whole steps that have passed since the step of the entry's latest bytes.
    static std::int64_t idle_steps(const Entry& entry, std::int64_t now) { return now - entry.last_step - 1; }
    static bool forgotten(const Entry& entry, std::int64_t now) {
        return idle_steps(entry, now) >= static_cast<std::int64_t>(history_steps);
    }
    /// Makes room for a new tally at step `now`; false when every tally is moving.
    bool make_room(std::int64_t now);

    mutable std::mutex mutex_;
    Entries entries_;
    /// The latest step at which a tally was turned away or an idle one dropped; none yet.
    std::optional<std::int64_t> crowded_step_;
};

/// The server's one tally.
UploadTally& upload_tally();

/// The test an upload or a count request names in its query (protocol::upload_test_key):
/// empty when it names none, none when the value is not a test id (1 to
/// upload_test_id_max letters, digits, '-', '_', '.' or '~').
std::optional<std::string> test_of(std::optional<std::string_view> query);

/// POST /upload: answered at once, like the probe; the connection drains the body beside
/// the answer and tells the tally what arrives, under the request's address and test. An
/// upload whose test id is malformed is drained uncounted.
http::Response receive_counted_upload(const http::Request& request);

/// GET /received: the tally's history for the requesting address and the test its query
/// names, as JSON {"step_ms":100,"bytes":[now, 100 ms before, ...]}. With no test named,
/// an address without a tally has {"step_ms":100,"bytes":[0]}; a named test without one
/// (never counted, turned away or forgotten) is answered 404, a malformed id 400.
http::Response serve_received(const http::Request& request);

}  // namespace tachline::app
