#include "client/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tachline::client {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }

namespace {

int columns_of(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 0;
}

}  // namespace

int terminal_width() {
    const int columns = columns_of(STDERR_FILENO);
    return columns > 0 ? columns : 80;
}

int output_width() {
    const int columns = columns_of(STDOUT_FILENO);
    return columns > 0 ? columns : terminal_width();
}

std::string erase_drawn_line(std::size_t drawn_length, int width) {
    const std::size_t columns = static_cast<std::size_t>(width > 0 ? width : 1);
    const std::size_t rows = drawn_length == 0 ? 1 : (drawn_length + columns - 1) / columns;
    // A window made narrower wraps the old line over several rows, the cursor on the last.
    if (rows > 1) return "\r\x1b[" + std::to_string(rows - 1) + "A\x1b[J";
    return "\r\x1b[K";
}

}  // namespace tachline::client
