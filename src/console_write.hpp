#pragma once

#include <string_view>

namespace tachline::console {

/// The two standard streams the server writes to.
enum class Stream { out, err };

/// Hands all of text to the stream in as few system writes as it takes, normally one.
/// A closed or broken stream loses the text; the server goes on serving.
void write_whole(Stream stream, std::string_view text);

}  // namespace tachline::console
