#pragma once

#include <optional>
#include <string>

#include "client/transfer/connection.hpp"

namespace tachline::client {

/// Sends the result report; none when the server took it (200 "OK"), else what went wrong
/// ("interrupted" after Ctrl+C).
std::optional<std::string> send_report(const Server& server, const std::string& target);

}  // namespace tachline::client
