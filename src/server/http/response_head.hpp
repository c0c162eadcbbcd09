#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "server/http/message.hpp"

namespace tachline::http {

/// Writes into out the head of a response exactly as Beast's serializer frames it (status
/// line, Content-Type, Allow, Connection, Content-Length or Transfer-Encoding, Date), without
/// building a message for it: the small answers are the probe's hot path. A body of no
/// declared length is chunked over HTTP/1.1 and ends with the connection over HTTP/1.0.
void format_response_head(std::string& out, const Response& response, unsigned version, bool keep_alive,
                          std::optional<std::size_t> content_length);

}  // namespace tachline::http
