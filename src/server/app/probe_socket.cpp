/*
 * Hands a non-empty message back as it came, without copying it.
 */
#include "server/app/probe_socket.hpp"

namespace tachline::app {

std::optional<std::string_view> echo_probe(std::string_view message) {
    if (message.empty()) return std::nullopt;
    return message;
}

}  // namespace tachline::app
