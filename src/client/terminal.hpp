#pragma once

#include <cstddef>
#include <string>

/// Standard error as a terminal, where each system has its own calls.
namespace tachline::client {

/// Whether standard error is a terminal (a console on Windows).
bool stderr_is_terminal();

/// Columns of standard error's terminal (the console's window on Windows), 80 when unknown.
int terminal_width();

/// Columns of the terminal the output is read on: standard output's, else (output piped to a
/// pager or a file) standard error's, else 80.
int output_width();

/// What takes the cursor back to the start of a line of this many columns drawn before and
/// clears it, at the terminal's present width (a narrower window may have wrapped it).
std::string erase_drawn_line(std::size_t drawn_length, int width);

}  // namespace tachline::client
