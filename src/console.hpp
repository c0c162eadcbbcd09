#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tachline::console {

/// Writes text to standard output. Output is line-buffered: every complete line
/// reaches the reader at once, in one write; a trailing partial line waits for its end.
/// For start-up, which is done before serving begins; reports go through post_report.
void out(std::string_view text);

/// Writes text to standard error at once, in one write.
void err(std::string_view text);

/// Writes whatever partial line standard output still holds.
void flush();

/// The system's error number of the first write to standard output that failed (a full
/// disk, a closed pipe), 0 while none has.
int out_error();

/// Reports that may wait for the console writer at once.
inline constexpr std::size_t report_queue_reports = 1000;
/// Bytes of reports that may wait at once: a thousand usual reports, or a few widened by long texts.
inline constexpr std::size_t report_queue_bytes = std::size_t{16} << 20;

/// Starts the one thread that writes reports to standard output, if it is not running yet.
void start_report_writer();

/// Hands a whole report to the console writer and returns at once; a report that does not fit
/// the queue is dropped and counted. True when it was queued.
bool post_report(std::string report);

/// Waits until every report posted so far has been written.
void wait_for_reports();

}  // namespace tachline::console
