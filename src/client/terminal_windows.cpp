#include "client/terminal.hpp"

#include <cstdio>

#include <io.h>
#include <windows.h>

namespace tachline::client {

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

namespace {

int columns_of(DWORD handle) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(handle), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return width;
    }
    return 0;
}

}  // namespace

int terminal_width() {
    const int columns = columns_of(STD_ERROR_HANDLE);
    return columns > 0 ? columns : 80;
}

int output_width() {
    const int columns = columns_of(STD_OUTPUT_HANDLE);
    return columns > 0 ? columns : terminal_width();
}

std::string erase_drawn_line(std::size_t drawn_length, int) {
    // Spaces over the old line work on every console.
    // Appended in order: GCC 12 takes a literal put before a temporary string for an overlapping copy (-Wrestrict).
    return std::string("\r").append(drawn_length, ' ').append("\r");
}

}  // namespace tachline::client
