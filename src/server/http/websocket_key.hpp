#pragma once

#include <string_view>

namespace tachline::http {

/// True when a WebSocket handshake's key is what clients must send: the base64 of 16 bytes,
/// exactly 24 characters of the standard alphabet ending in "==", the last character's two
/// unused bits of its four zero, as a strict decoder takes it. The value is the field's as
/// parsed, without the whitespace around it.
bool is_valid_websocket_key(std::string_view key);

}  // namespace tachline::http
