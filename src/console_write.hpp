#pragma once

#include <string_view>

namespace tachline::console {

/// The two standard streams the server writes to.
enum class Stream { out, err };

/// Hands all of text to the stream, in one system write when the system takes it whole.
void write_whole(Stream stream, std::string_view text);

}  // namespace tachline::console
