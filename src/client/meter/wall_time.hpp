#pragma once

#include <cstdint>
#include <string>

namespace tachline::client {

/// An instant of the wall clock and how far the local time was ahead of UTC then.
struct WallTime {
    /// Milliseconds since 1970-01-01 00:00 UTC.
    std::int64_t epoch_ms = 0;
    /// Minutes the local time is ahead of UTC (negative west of Greenwich).
    int utc_offset_min = 0;
};

/// The present instant. Call it before other threads run: the C library keeps the local
/// time it works out in one shared place.
WallTime wall_time_now();

/// The local time with its offset, to the millisecond: "2027-01-02T18:30:00.123+01:00".
std::string iso8601(const WallTime& time);

/// The UTC minute, as the plot's title shows it: "2027-01-02 17:30 UTC".
std::string utc_minute(const WallTime& time);

}  // namespace tachline::client
