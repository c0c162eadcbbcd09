#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

namespace tachline::http {

/// Connections one client address may hold at once; a browser uses fewer than ten, the
/// terminal client at most 66 (32 streams each way, a probe connection and the report).
inline constexpr std::size_t connections_per_address = 256;
/// Connections the addresses of one IPv6 /64 may hold together: a host may take as many
/// addresses of its /64 as it likes, while the devices of a LAN share it, so it is four
/// addresses' worth: the service's total holds fifteen hosts at their cap.
inline constexpr std::size_t connections_per_prefix = 1024;
/// Connections beyond the total while as many idle ones, asked to close for them, are still
/// closing on their event loops (a matter of microseconds).
inline constexpr std::size_t closing_overshoot = 16;
/// How long, in ms, a newcomer past the overshoot waits for those closes before it is refused.
inline constexpr int closing_wait_ms = 200;
/// Descriptors kept back from connections: the standard streams, the listeners, the event
/// loops' descriptors (27 for nine loops), the workers' payload files (8), netlink at
/// start-up, one to accept a connection only to close it, and the closing overshoot.
inline constexpr std::uint64_t reserved_descriptors = 64;
/// Where the process has no descriptor limit (Windows), connections are held to what the
/// service unit's limit gives on Linux.
inline constexpr std::uint64_t descriptors_without_limit = 16384;
/// Once all but a sixteenth of the total are open, every new connection first closes an idle
/// one, so that there is always room for a new client.
inline constexpr std::size_t room_share = 16;
/// An HTTP connection with no request in progress for this long is idle: a measurement's
/// streams and probes send their next request sooner (the page's retry waits at most 2 s,
/// but on a connection of its own).
inline constexpr std::chrono::milliseconds idle_after{1000};
/// A probe WebSocket quiet for this long is idle: during a test the page sends a probe 250 ms
/// after the last one's echo, or after its 5 s time-out.
inline constexpr std::chrono::milliseconds quiet_probe_socket_after{10'000};

/// How many connections the server holds, per address, per /64 and in all.
struct ConnectionCaps {
    std::size_t per_address = connections_per_address;
    std::size_t per_prefix = connections_per_prefix;
    /// All connections together, below the descriptor limit.
    std::size_t total = 0;
    /// Once open connections come within this of the total, idle ones are closed for new ones.
    std::size_t room = 0;

    /// The caps for a process that may open this many descriptors; none when it has no limit.
    static ConnectionCaps for_descriptors(std::optional<std::uint64_t> descriptors);
};

/// What the limit knows of one open connection: since when it is idle, and how it is closed.
class ConnectionSlot {
public:
    using Clock = std::chrono::steady_clock;

    ConnectionSlot(boost::asio::any_io_executor executor, boost::asio::ip::address address,
                   boost::asio::ip::address prefix, Clock::time_point now)
        : executor(std::move(executor)), address(address), prefix(prefix),
          evictable_from_((now + idle_after).time_since_epoch().count()) {}
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

    /// No request in progress since the time: the connection may be closed for another once
    /// it has stayed so for the grace.
    void idle_from(Clock::time_point since, Clock::duration grace) {
        evictable_from_.store((since + grace).time_since_epoch().count(), std::memory_order_relaxed);
    }
    /// A request in progress: the connection is not closed for another.
    void busy() { evictable_from_.store(Clock::time_point::max().time_since_epoch().count(), std::memory_order_relaxed); }
    /// From when it may be closed for another; the greatest time point while busy.
    Clock::time_point evictable_from() const {
        return Clock::time_point(Clock::duration(evictable_from_.load(std::memory_order_relaxed)));
    }

    /// The event loop that serves the connection; evict is called there only.
    const boost::asio::any_io_executor executor;
    /// Closes the connection if it is still idle, and says whether it did; set by the
    /// connection while it runs, on its own event loop.
    std::function<bool()> evict;
    /// The client's address (an IPv4-mapped one as IPv4) and its group: its /64, or itself.
    const boost::asio::ip::address address;
    const boost::asio::ip::address prefix;

private:
    friend class AddressLimit;
    std::atomic<Clock::rep> evictable_from_;
    // Guarded by the limit's mutex.
    /// Whether it is asked to close for another, and is no longer counted against the caps.
    bool leaving_ = false;
    /// Whether the limit still counts it.
    bool counted_ = true;
};

/// Counts the open connections of each client address, of each /64 and in all, so that one
/// host cannot take every descriptor from the others; near a cap it picks an idle connection
/// to close for a new one.
class AddressLimit {
public:
    using Clock = ConnectionSlot::Clock;

    explicit AddressLimit(ConnectionCaps caps) : caps_(caps) {}
    AddressLimit(const AddressLimit&) = delete;
    AddressLimit& operator=(const AddressLimit&) = delete;

    /// One admitted connection; gives its place back when destroyed.
    class Lease {
    public:
        Lease(AddressLimit& limit, std::shared_ptr<ConnectionSlot> slot) : limit_(&limit), slot_(std::move(slot)) {}
        Lease(Lease&& other) noexcept : limit_(std::exchange(other.limit_, nullptr)), slot_(std::move(other.slot_)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (limit_ != nullptr) limit_->release(*slot_);
        }
        ConnectionSlot& slot() const { return *slot_; }

    private:
        AddressLimit* limit_;
        std::shared_ptr<ConnectionSlot> slot_;
    };

    /// The answer to a new connection.
    struct Admission {
        /// Its place, or none when it is refused.
        std::optional<Lease> lease;
        /// An idle connection to close, on its own event loop, to make room.
        std::shared_ptr<ConnectionSlot> evict;
        /// Refused only while as many connections asked to close are still closing: worth
        /// asking again in a moment.
        bool closing_in_flight = false;
    };

    /// A place for one more connection from the address, or none when a cap is reached and
    /// no idle connection can make room for it.
    Admission admit(const boost::asio::ip::address& address, const boost::asio::any_io_executor& executor,
                    Clock::time_point now);
    /// The connection asked to close was busy after all: it counts again.
    void kept(ConnectionSlot& slot);

    /// Connections the address holds now, those asked to close among them.
    std::size_t open(const boost::asio::ip::address& address);
    /// Connections open now.
    std::size_t open_total();

    /// The address as it is counted (IPv4-mapped as IPv4), and the group it shares a cap with:
    /// an IPv6 address's /64, an IPv4 address itself.
    static boost::asio::ip::address counted_address(const boost::asio::ip::address& address);
    static boost::asio::ip::address prefix_of(const boost::asio::ip::address& counted);

private:
    using Address = boost::asio::ip::address;
    struct AddressEntry {
        std::vector<std::shared_ptr<ConnectionSlot>> slots;
    };
    struct PrefixEntry {
        std::size_t count = 0;
        std::size_t leaving = 0;
        std::set<Address> members;
    };

    void release(ConnectionSlot& slot);
    /// Marks the slot as leaving; the caller posts its eviction.
    void mark_leaving(ConnectionSlot& slot);
    void unmark_leaving(ConnectionSlot& slot);
    void recount(const Address& prefix, std::size_t before, std::size_t after);
    /// The idle connection of the prefix's address that holds the most, the longest idle of its own.
    std::shared_ptr<ConnectionSlot> idle_in_prefix(const PrefixEntry& prefix, Clock::time_point now) const;
    /// The longest idle connection of the prefix that holds the most.
    std::shared_ptr<ConnectionSlot> idle_anywhere(Clock::time_point now) const;
    std::shared_ptr<ConnectionSlot> longest_idle(const AddressEntry& entry, Clock::time_point now) const;

    const ConnectionCaps caps_;
    /// Taken by the accepting thread and by the workers whose connections end.
    std::mutex mutex_;
    /// Addresses with at least one open connection.
    std::map<Address, AddressEntry> addresses_;
    /// Groups with at least one open connection.
    std::map<Address, PrefixEntry> prefixes_;
    /// The groups by the connections they hold, most first.
    std::set<std::pair<std::size_t, Address>, std::greater<>> by_count_;
    std::size_t total_ = 0;
    std::size_t leaving_ = 0;
};

}  // namespace tachline::http
