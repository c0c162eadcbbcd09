#pragma once

#include <optional>
#include <string>
#include <variant>

#include "client/meter/meter.hpp"
#include "client/transfer/connection.hpp"

namespace tachline::client {

/// The page's latency phase against one server: up to 11 probes one after another, each to be
/// answered 200 with an empty body, a failure costing two, two unanswered in a row ending it;
/// the reason of the last failure when fewer than two succeeded or the server stopped
/// answering ("interrupted" after Ctrl+C). A server whose address named no port is looked
/// for on the next ports of its range while its port refuses; the port that answered is kept.
std::variant<LatencyResult, std::string> measure_latency(Server& server);

}  // namespace tachline::client
