#pragma once

#include <optional>
#include <string>

#include "client/transfer/connection.hpp"

namespace tachline::client {

/// Sends the result request (GET /result with the run's figures); none when the server took
/// it (200 "OK"), else what went wrong ("interrupted" after Ctrl+C).
std::optional<std::string> send_result_request(const Server& server, const std::string& target);

}  // namespace tachline::client
