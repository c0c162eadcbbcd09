#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "server/http/feed.hpp"

namespace tachline::app {

using SteadyClock = std::chrono::steady_clock;

/// The stretch of one test's transfers: from the first transfer request of its address to its
/// result, with the upload body bytes the server received from that address meanwhile.
struct TransferSpan {
    SteadyClock::time_point first{};
    SteadyClock::time_point result{};
    std::uint64_t uploaded = 0;
};

/// One result as the server keeps it for the run.
struct StoredResult {
    /// 1, 2, 3... in arrival order; given by the store.
    std::uint64_t id = 0;
    /// When the result was handled, and the local time zone's offset east of UTC then.
    std::time_t time = 0;
    int utc_offset_minutes = 0;
    std::optional<std::string> label;
    /// The client's address without its port; IPv4-mapped addresses as IPv4.
    boost::asio::ip::address address;
    /// The client kind as the report names it.
    std::string client;
    /// The Host the page was loaded from, as the page's own history names the server.
    std::string server;
    std::optional<double> ping_ms, jitter_ms, download_mbps, upload_mbps, loaded_down_ms, loaded_up_ms;
    std::optional<std::string> grade;
    std::optional<std::uint32_t> rpm;
    /// The page's datagram stream: loss towards it and towards the server in per cent, and
    /// each direction's delay variation (99th percentile) in ms; 0 is a figure here.
    std::optional<double> loss_down_pct, loss_up_pct, ipdv_down_ms, ipdv_up_ms;
    std::uint64_t bytes_down = 0;
    /// What the server itself received of the test's uploads.
    std::uint64_t bytes_up = 0;
    /// Whether its transfers ran while another address's did.
    bool overlapped = false;
    /// None for a test that moved no data (a ping alone).
    std::optional<TransferSpan> span;
};

/// An address as results are filed under: IPv4-mapped IPv6 as its IPv4 address.
boost::asio::ip::address plain_address(const boost::asio::ip::address& address);

/// Who looks at the results: with the key every result, else those of the viewer's address.
struct Viewer {
    bool all = false;
    boost::asio::ip::address own;
    bool sees(const StoredResult& result) const { return all || result.address == own; }
};

/// The transfers of each address since its last result: the start of the test now running
/// there and what it has uploaded. Thread-safe.
class TransferSpans {
public:
    /// An address quiet this long has given its test up: its next transfer starts a new one.
    static constexpr std::chrono::minutes stale_after{10};
    /// Addresses followed at once; beyond that the one quiet longest is forgotten.
    static constexpr std::size_t address_limit = 4096;

    /// A transfer request, or upload body bytes, from the address.
    void activity(const boost::asio::ip::address& from, SteadyClock::time_point at, std::uint64_t uploaded = 0);
    /// Ends the address's test at its result: its span, or none when it moved no data.
    std::optional<TransferSpan> close(const boost::asio::ip::address& from, SteadyClock::time_point at);

private:
    struct Entry {
        SteadyClock::time_point first, last;
        std::uint64_t uploaded = 0;
    };
    std::mutex mutex_;
    std::unordered_map<boost::asio::ip::address, Entry> entries_;
};

/// Every result of this run, in memory only: the newest `capacity`, the oldest dropped first
/// and counted. Thread-safe; live sessions are pushed each new result they may see.
class ResultStore {
public:
    static constexpr std::size_t default_capacity = 10'000;
    /// Live sessions at once; one more is refused.
    static constexpr std::size_t subscriber_limit = 256;
    /// Renders a result for a live session.
    using Render = std::string (*)(const StoredResult&);

    explicit ResultStore(std::size_t capacity = default_capacity, Render render = nullptr)
        : capacity_(capacity), render_(render) {}

    /// Files a result: gives it the next id, marks it and every stored result whose transfer
    /// span overlaps its own from another address as overlapped, and pushes it to the live
    /// sessions that see it, after each stored result it newly marked, sent again whole under
    /// its id. Returns the result as filed.
    StoredResult add(StoredResult result);

    struct View {
        /// Newest first.
        std::vector<StoredResult> results;
        /// Results dropped to keep the bound.
        std::uint64_t dropped = 0;
    };
    View view(const Viewer& viewer) const;

    /// Registers a live session; false when there are too many.
    bool subscribe(std::shared_ptr<http::FeedQueue> feed, Viewer viewer);

private:
    const std::size_t capacity_;
    const Render render_;
    mutable std::mutex mutex_;
    std::deque<StoredResult> results_;
    std::uint64_t next_id_ = 1;
    std::uint64_t dropped_ = 0;
    std::vector<std::pair<std::weak_ptr<http::FeedQueue>, Viewer>> subscribers_;
};

}  // namespace tachline::app
