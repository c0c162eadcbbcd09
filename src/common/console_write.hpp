#pragma once

#include <string_view>

namespace tachline::console {

/// The two standard streams the server writes to.
enum class Stream { out, err };

/// Hands all of text to the stream, in one system write when the system takes it whole;
/// the system's error number when it refused part of it, else 0.
int write_whole(Stream stream, std::string_view text);

}  // namespace tachline::console
