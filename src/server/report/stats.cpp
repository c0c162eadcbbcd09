#include "server/report/stats.hpp"

namespace tachline::report {

constinit TrafficStats process_stats;

TrafficSnapshot TrafficStats::record_result(std::uint64_t download_bytes, std::uint64_t upload_bytes) {
    tests_.fetch_add(1);
    bytes_sent_.fetch_add(download_bytes);
    bytes_received_.fetch_add(upload_bytes);
    // Separate loads rather than the additions' results, so a report may include a concurrent result.
    return {.tests = tests_.load(), .bytes_sent = bytes_sent_.load(), .bytes_received = bytes_received_.load()};
}

double bytes_to_gb(std::uint64_t bytes) {
    // Multiplying by 2^-30 is exact; the only rounding is the count's conversion to double.
    return static_cast<double>(bytes) * 0x1p-30;
}

}  // namespace tachline::report
