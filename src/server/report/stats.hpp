#pragma once

#include <atomic>
#include <cstdint>

namespace tachline::report {

/// The running totals as read right after one result was recorded.
struct TrafficSnapshot {
    /// Results handled since start-up.
    std::uint64_t tests = 0;
    /// Sum of the reported download byte counts.
    std::uint64_t bytes_sent = 0;
    /// Sum of the reported upload byte counts.
    std::uint64_t bytes_received = 0;

    friend bool operator==(const TrafficSnapshot&, const TrafficSnapshot&) = default;
};

/// Lock-free running totals of the reported results; the sums wrap modulo 2^64.
class TrafficStats {
public:
    constexpr TrafficStats() = default;
    TrafficStats(const TrafficStats&) = delete;
    TrafficStats& operator=(const TrafficStats&) = delete;

    /// Counts one result and its byte counts, then reads the three totals back one by one.
    TrafficSnapshot record_result(std::uint64_t download_bytes, std::uint64_t upload_bytes);

private:
    std::atomic<std::uint64_t> tests_{0};
    /// Bytes the clients say they downloaded.
    std::atomic<std::uint64_t> bytes_sent_{0};
    /// Bytes the clients say they uploaded.
    std::atomic<std::uint64_t> bytes_received_{0};
};

/// The server's totals since start-up, fed by GET /result.
extern TrafficStats process_stats;

/// A byte count in units of 2^30 bytes.
double bytes_to_gb(std::uint64_t bytes);

}  // namespace tachline::report
