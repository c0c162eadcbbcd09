#pragma once

#include <cstddef>
#include <string>

#include "http/message.hpp"

namespace tachline::http {

/// Writes into out the head of a response whose body length is known, exactly as Beast's
/// serializer frames it (status line, Content-Type, Allow, Connection, Content-Length,
/// Date), without building a message for it: the small answers are the probe's hot path.
void format_response_head(std::string& out, const Response& response, unsigned version, bool keep_alive,
                          std::size_t content_length);

}  // namespace tachline::http
