#pragma once

#include <string>
#include <string_view>

namespace tachline::console {

/// Writes text to standard output. Output is line-buffered: every complete line
/// reaches the reader at once, in one write; a trailing partial line waits for its end.
/// For start-up, which is done before serving begins; the server's reports go through its
/// report queue (server/report/report_queue.hpp).
void out(std::string_view text);

/// Writes text to standard error at once, in one write.
void err(std::string_view text);

/// Whether standard output is a terminal (a console on Windows), not a file or a pipe.
bool out_is_terminal();

/// Writes whatever partial line standard output still holds.
void flush();

/// The system's error number of the first write to standard output that failed (a full
/// disk, a closed pipe), 0 while none has.
int out_error();

}  // namespace tachline::console
