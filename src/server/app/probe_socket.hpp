#pragma once

#include <optional>
#include <string_view>

namespace tachline::app {

/// A message of the latency-probe WebSocket: echoed as it came, so that the page times one
/// round trip per message beside the transfers; an empty one is no probe and ends the session.
std::optional<std::string_view> echo_probe(std::string_view message);

}  // namespace tachline::app
