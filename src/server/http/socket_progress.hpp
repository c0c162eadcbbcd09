#pragma once

#include <cstdint>
#include <optional>

namespace tachline::http {

/// Bytes of a connection's output the client has acknowledged so far, where the system
/// tells; a response stalls when this stops growing. Takes the socket's native handle, so
/// the system's own TCP header needs no other beside it.
std::optional<std::uint64_t> bytes_acknowledged(std::intptr_t native_socket);

}  // namespace tachline::http
