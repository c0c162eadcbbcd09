#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tachline::console {

/// How much may wait for the console; a report beyond either limit is dropped.
struct QueueLimits {
    /// Reports held at once, the one being written included.
    std::size_t reports;
    /// Bytes held at once, the one being written included; a lone report is always taken.
    std::size_t bytes;
};

/// The line the writer prints once the queue has drained after reports were dropped.
std::string dropped_reports_text(std::uint64_t count);

/// Whole reports handed from any thread to one writer thread, which gives them to its sink one
/// at a time, in order. Posting never waits for the sink: a slow terminal or a pipe nobody
/// reads holds up the writer alone, and what does not fit is dropped and counted.
class ReportQueue {
public:
    /// Takes one whole text; may block for as long as the console does.
    using Sink = std::function<void(std::string_view)>;

    ReportQueue(QueueLimits limits, Sink sink);
    /// Writes what is still queued, then ends the writer thread.
    ~ReportQueue();
    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;

    /// Queues the report, or counts it as dropped when the queue is full; true when queued.
    bool post(std::string report);

    /// Waits until everything posted so far has reached the sink, a dropped-count line included.
    void wait_until_written();

private:
    void run();

    const QueueLimits limits_;
    const Sink sink_;
    std::mutex lock_;
    /// Wakes the writer: a report was posted or dropped, or the queue is closing.
    std::condition_variable work_;
    /// Wakes wait_until_written: the writer has nothing left to do.
    std::condition_variable idle_;
    std::deque<std::string> queued_;
    /// Reports and bytes counted against the limits: the queued ones and the one being written.
    std::size_t held_reports_ = 0, held_bytes_ = 0;
    /// Reports dropped since the last dropped-count line.
    std::uint64_t dropped_ = 0;
    /// Whether the writer is inside the sink.
    bool writing_ = false;
    bool stopping_ = false;
    /// Started last, once everything it reads is built.
    std::thread writer_;
};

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
