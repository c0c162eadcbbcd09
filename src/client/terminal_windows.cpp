#include "client/terminal.hpp"

#include <cstdio>

#include <io.h>
#include <windows.h>

namespace tachline::client {

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

int terminal_width() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return width;
    }
    return 80;
}

std::string erase_drawn_line(std::size_t drawn_length, int) {
    // Spaces over the old line work on every console.
    return "\r" + std::string(drawn_length, ' ') + "\r";
}

}  // namespace tachline::client
