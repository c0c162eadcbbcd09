#include "console.hpp"

#include <cerrno>
#include <mutex>
#include <string>

#include <unistd.h>

namespace tachline::console {
namespace {

/// Standard output's pending partial line and the lock that keeps whole lines together.
struct OutBuffer {
    std::mutex lock;
    std::string pending;
};

OutBuffer& out_buffer() {
    static OutBuffer buffer;
    return buffer;
}

// A closed or broken stream loses the text; the server goes on serving.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void out(std::string_view text) {
    OutBuffer& buffer = out_buffer();
    std::lock_guard guard(buffer.lock);
    const std::size_t last_newline = text.rfind('\n');
    if (last_newline == std::string_view::npos) {
        buffer.pending.append(text);
        return;
    }
    const std::string_view complete = text.substr(0, last_newline + 1);
    if (buffer.pending.empty()) {
        write_all(STDOUT_FILENO, complete);
    } else {
        buffer.pending.append(complete);
        write_all(STDOUT_FILENO, buffer.pending);
        buffer.pending.clear();
    }
    buffer.pending.append(text.substr(last_newline + 1));
}

void err(std::string_view text) {
    write_all(STDERR_FILENO, text);
}

void flush() {
    OutBuffer& buffer = out_buffer();
    std::lock_guard guard(buffer.lock);
    write_all(STDOUT_FILENO, buffer.pending);
    buffer.pending.clear();
}

}  // namespace tachline::console
