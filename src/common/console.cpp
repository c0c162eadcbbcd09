#include "common/console.hpp"

#include <mutex>
#include <string>

#include "common/console_write.hpp"

namespace tachline::console {
namespace {

/// Standard output's pending partial line and the lock that keeps whole lines together.
struct OutBuffer {
    std::mutex lock;
    std::string pending;
    /// The error of the first write to standard output that failed, 0 while none has.
    int error = 0;
    void write(std::string_view text) {
        const int failed = write_whole(Stream::out, text);
        if (error == 0) error = failed;
    }
};

OutBuffer& out_buffer() {
    static OutBuffer buffer;
    return buffer;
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
        buffer.write(complete);
    } else {
        buffer.pending.append(complete);
        buffer.write(buffer.pending);
        buffer.pending.clear();
    }
    buffer.pending.append(text.substr(last_newline + 1));
}

void err(std::string_view text) {
    write_whole(Stream::err, text);
}

void flush() {
    OutBuffer& buffer = out_buffer();
    std::lock_guard guard(buffer.lock);
    if (!buffer.pending.empty()) buffer.write(buffer.pending);
    buffer.pending.clear();
}

int out_error() {
    OutBuffer& buffer = out_buffer();
    std::lock_guard guard(buffer.lock);
    return buffer.error;
}

}  // namespace tachline::console
