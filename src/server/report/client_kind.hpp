#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tachline::report {

/// The browser label for a User-Agent header value (raw bytes, or none when absent):
/// "Family / major.minor", "Family / Unknown", or the User-Agent text itself.
std::string detect_client_kind(std::optional<std::string_view> user_agent);

/// The version after the first marker whose first occurrence is followed by digits and dots,
/// cut before its second dot; none when no marker gives one.
std::optional<std::string> extract_version(std::string_view user_agent, std::span<const std::string_view> markers);

}  // namespace tachline::report
