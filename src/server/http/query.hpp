#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tachline::http {

/// Decoded query pairs; a repeated key keeps the value of its last occurrence.
using QueryMap = std::map<std::string, std::string, std::less<>>;

/// Decodes application/x-www-form-urlencoded text as browsers do: pieces split at '&'
/// (empty pieces skipped), each at its first '=', '+' as a space, percent-escapes decoded,
/// invalid UTF-8 replaced by U+FFFD. Never fails.
QueryMap decode_form(std::string_view text);

}  // namespace tachline::http
