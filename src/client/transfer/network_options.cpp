/*
 * Both strings derive from the TACHLINE_VERSION macro, so they cannot disagree.
 */
#include "client/transfer/network_options.hpp"

namespace tachline::client {

std::string client_version() { return TACHLINE_VERSION; }

std::string user_agent() { return "tachline-client/" + client_version(); }

}  // namespace tachline::client
