#pragma once

#include <string>
#include <string_view>

namespace tachline::http {

/// Percent-decodes a path: '%' and two hex digits become that byte; any other '%' and '+'
/// stay as they are.
std::string percent_decode_path(std::string_view text);

/// True when the bytes form well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace tachline::http
