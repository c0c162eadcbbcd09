#pragma once

#include <string>

// How every surface writes a latency or a speed, so one value reads the same everywhere.
namespace tachline::figures {

/// A number with a fixed count of decimals, rounded from the double's exact value with ties
/// away from zero, as JavaScript's toFixed rounds.
std::string fixed_ties_up(double value, int decimals);

/// Milliseconds: two decimals below 1 ms, one below 100 ms, whole from 100 ms up, and never
/// more decimals than the value was measured with; negative values as 0, no unit, "" for NaN
/// or infinity.
std::string ms_text(double ms, int measured_decimals = 2);

/// Mbps: three decimals below 1 Mbps, one from 1 Mbps up; negative values as 0, no unit, ""
/// for NaN or infinity.
std::string mbps_text(double mbps);

}  // namespace tachline::figures
