#pragma once

#include <optional>
#include <string>
#include <variant>

#include "client/connection.hpp"
#include "client/measurement.hpp"

namespace tachline::client {

/// The page's latency phase against one server: up to 11 probes one after another, each to be
/// answered 200 with an empty body, a failure costing two, two unanswered in a row ending it;
/// the reason of the last failure when fewer than two succeeded or the server stopped
/// answering ("interrupted" after Ctrl+C).
std::variant<LatencyResult, std::string> measure_latency(const Server& server);

/// Sends the result report; none when the server took it (200 "OK"), else what went wrong.
std::optional<std::string> send_report(const Server& server, const std::string& target);

}  // namespace tachline::client
