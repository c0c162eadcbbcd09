#include "console.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "console_queue.hpp"
#include "console_write.hpp"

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

ReportQueue& report_queue() {
    // Never destroyed: a writer stuck on a console nobody reads must not hold up the process's end.
    static ReportQueue* const queue =
        new ReportQueue({.reports = report_queue_reports, .bytes = report_queue_bytes},
                        [](std::string_view text) { write_whole(Stream::out, text); });
    return *queue;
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

void start_report_writer() { report_queue(); }

bool post_report(std::string report) { return report_queue().post(std::move(report)); }

void wait_for_reports() { report_queue().wait_until_written(); }

}  // namespace tachline::console
