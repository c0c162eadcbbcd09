#include "client/progress_line.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "console.hpp"

namespace tachline::client {

namespace {
constexpr std::size_t full_bar = 24;
constexpr int default_width = 80;
}  // namespace

int terminal_width() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return width;
    }
#else
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return default_width;
}

std::string ProgressLine::text(const PhaseProgress& progress, std::size_t max_columns) {
    const std::string name = progress.direction == Direction::download ? "Download " : "Upload   ";
    const std::string speed = " " + to_fixed(progress.live_mbps, 2) + " Mbps";
    const std::string ping = progress.loaded_ms ? "  loaded ping " + to_fixed(*progress.loaded_ms, 1) + " ms" : "";
    auto bar = [&](std::size_t width) {
        const auto filled = static_cast<std::size_t>(progress.done * static_cast<double>(width) + 0.5);
        return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
    };
    std::string line = name + bar(full_bar) + speed + ping;
    if (line.size() <= max_columns) return line;
    line = name + bar(full_bar) + speed;
    if (line.size() <= max_columns) return line;
    const std::size_t fixed = name.size() + 2 + speed.size();
    if (max_columns >= fixed + 4) return name + bar(max_columns - fixed) + speed;
    line = name + speed.substr(1);
    return line.substr(0, max_columns);
}

std::string ProgressLine::erase_previous(int width) const {
#ifdef _WIN32
    // Spaces over the old line work on every console.
    (void)width;
    return "\r" + std::string(shown_length_, ' ') + "\r";
#else
    const std::size_t columns = static_cast<std::size_t>(width);
    const std::size_t rows = shown_length_ == 0 ? 1 : (shown_length_ + columns - 1) / columns;
    // A window made narrower wraps the old line over several rows, the cursor on the last.
    if (rows > 1) return "\r\x1b[" + std::to_string(rows - 1) + "A\x1b[J";
    return "\r\x1b[K";
#endif
}

std::function<void(const PhaseProgress&)> ProgressLine::callback() {
    if (!enabled_) return {};
    return [this](const PhaseProgress& progress) {
        const int width = terminal_width();
        // One column short of the width: a line that fills it would wrap on some terminals.
        const std::string line = text(progress, static_cast<std::size_t>(width > 1 ? width - 1 : 1));
        console::err((shown_ ? erase_previous(width) : std::string("\r")) + line);
        shown_ = true;
        shown_length_ = line.size();
    };
}

void ProgressLine::clear() {
    if (!shown_) return;
    console::err(erase_previous(terminal_width()));
    shown_ = false;
    shown_length_ = 0;
}

}  // namespace tachline::client
