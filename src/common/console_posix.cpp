#include "common/console_write.hpp"

#include <cerrno>

#include <unistd.h>

namespace tachline::console {

// A closed or broken stream loses the text; the server goes on serving.
int write_whole(Stream stream, std::string_view text) {
    const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

bool out_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace tachline::console
