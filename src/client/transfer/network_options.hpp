#pragma once

#include <string>

namespace tachline::client {

/// The address families a connection may use.
enum class Family { any, v4, v6 };

/// The version the client reports in its User-Agent and --version.
std::string client_version();

/// "tachline-client/<version>", the client's User-Agent.
std::string user_agent();

}  // namespace tachline::client
