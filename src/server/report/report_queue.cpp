#include "server/report/report_queue.hpp"

#include <utility>

#include "common/console_write.hpp"

namespace tachline::console {

std::string dropped_reports_text(std::uint64_t count) {
    std::string text = "⚠️ 控制台输出过慢，已丢弃 ";
    text += std::to_string(count);
    text += " 份测速报告\n";
    return text;
}

ReportQueue::ReportQueue(QueueLimits limits, Sink sink)
    : limits_(limits), sink_(std::move(sink)), writer_([this] { run(); }) {}

ReportQueue::~ReportQueue() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    work_.notify_one();
    writer_.join();
}

bool ReportQueue::post(std::string report) {
    {
        std::lock_guard guard(lock_);
        const bool full = held_reports_ >= limits_.reports ||
                          (held_reports_ != 0 && held_bytes_ + report.size() > limits_.bytes);
        if (full) {
            // The writer is busy with what it holds and prints the count once that is written.
            ++dropped_;
            return false;
        }
        ++held_reports_;
        held_bytes_ += report.size();
        queued_.push_back(std::move(report));
    }
    work_.notify_one();
    return true;
}

void ReportQueue::wait_until_written() {
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return queued_.empty() && dropped_ == 0 && !writing_; });
}

void ReportQueue::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        work_.wait(guard, [this] { return stopping_ || !queued_.empty() || dropped_ != 0; });
        std::string text;
        const bool queued = !queued_.empty();
        if (queued) {
            text = std::move(queued_.front());
            queued_.pop_front();
        } else if (dropped_ != 0) {
            // Only once the queue has drained, so the count follows the reports written before it.
            text = dropped_reports_text(dropped_);
            dropped_ = 0;
        } else {
            return;
        }
        writing_ = true;
        guard.unlock();
        sink_(text);
        guard.lock();
        writing_ = false;
        if (queued) {
            --held_reports_;
            held_bytes_ -= text.size();
        }
        if (queued_.empty() && dropped_ == 0) idle_.notify_all();
    }
}

namespace {

ReportQueue& report_queue() {
    // Never destroyed: a writer stuck on a console nobody reads must not hold up the process's end.
    static ReportQueue* const queue =
        new ReportQueue({.reports = report_queue_reports, .bytes = report_queue_bytes},
                        [](std::string_view text) { write_whole(Stream::out, text); });
    return *queue;
}

}  // namespace

void start_report_writer() { report_queue(); }

bool post_report(std::string report) { return report_queue().post(std::move(report)); }

void wait_for_reports() { report_queue().wait_until_written(); }

}  // namespace tachline::console
