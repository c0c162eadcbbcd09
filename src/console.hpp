#pragma once

#include <string_view>

namespace tachline::console {

/// Writes text to standard output. Output is line-buffered: every complete line
/// reaches the reader at once, in one write; a trailing partial line waits for its end.
void out(std::string_view text);

/// Writes text to standard error at once, in one write.
void err(std::string_view text);

/// Writes whatever partial line standard output still holds.
void flush();

}  // namespace tachline::console
