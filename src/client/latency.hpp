#pragma once

#include <optional>
#include <string>
#include <variant>

#include "client/connection.hpp"
#include "client/measurement.hpp"

namespace tachline::client {

/// The page's latency phase against one server: up to 11 probes one after another, a failure
/// costing two; the reason of the last failure when fewer than two succeeded.
std::variant<LatencyResult, std::string> measure_latency(const Server& server);

/// Sends the result report; none when the server took it, else what went wrong.
std::optional<std::string> send_report(const Server& server, const std::string& target);

}  // namespace tachline::client
