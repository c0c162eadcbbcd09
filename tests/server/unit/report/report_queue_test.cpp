/*
 * Checks a queue that hands texts to a writer callable and refuses a post, instead of blocking,
 * once its limits are reached. The stalled tests use a console that holds the writer inside its
 * call: they post one text, wait until the writer has entered, post more, then open the console
 * and drain the queue. Results are read after wait_until_written.
 */
#include "server/report/report_queue.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using tachline::console::dropped_reports_text;
using tachline::console::QueueLimits;
using tachline::console::ReportQueue;

/// A console that takes nothing until it is opened, as a paused terminal or a full pipe does.
class GatedConsole {
public:
    // Entry is announced before blocking, so a test knows the writer holds its first text. The
    // wait releases the mutex, which lets open() and wait_until_entered() take it. Once open, the
    // gate stays open and later texts pass straight through.
    void operator()(std::string_view text) {
        std::unique_lock guard(lock_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(guard, [this] { return open_; });
        written_.emplace_back(text);
    }
    void open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    /// Waits until the writer is inside the console with its first text.
    void wait_until_entered() {
        // entered_ never goes down, so this returns at once if the writer got in before the call.
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return entered_ > 0; });
    }
    std::vector<std::string> written() {
        std::lock_guard guard(lock_);
        return written_;
    }

private:
    std::mutex lock_;
    // Shared by two waits with different conditions, hence notify_all: a single wake-up could go
    // to the wrong waiter.
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
    std::vector<std::string> written_;
};

TEST(ReportQueue, WritesEveryReportWholeAndInOrder) {
    std::vector<std::string> written;
    {
        ReportQueue queue({.reports = 100, .bytes = 1 << 20}, [&](std::string_view text) { written.emplace_back(text); });
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(queue.post("report " + std::to_string(i) + "\nline 2\n"));
        // The vector has no lock of its own, so it is read only after the queue has finished
        // writing.
        queue.wait_until_written();
        EXPECT_EQ(written.size(), 50u);
    }
    for (int i = 0; i < 50; ++i) EXPECT_EQ(written[i], "report " + std::to_string(i) + "\nline 2\n");
}

// Ten equal reports are posted in each case. By bytes, "0123\n" takes 5, so the one being written
// and one more fill the limit of 10; a third would make 15. That keeps 2 and drops 8.
TEST(ReportQueue, AStalledConsoleDropsWhatDoesNotFitAndCountsItOnceDrained) {
    struct Case {
        const char* name;
        QueueLimits limits;
        std::string report;
        std::size_t kept;
    };
    const Case cases[] = {
        // The one being written counts: three held in all.
        {"by count", {.reports = 3, .bytes = 1 << 20}, "r\n", 3},
        {"by bytes", {.reports = 100, .bytes = 10}, "0123\n", 2},
        // A lone report larger than the byte limit still goes out.
        {"lone large report", {.reports = 100, .bytes = 3}, "0123\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the queue so that it outlives it; std::ref is needed because a class
        // holding a mutex cannot be copied.
        GatedConsole console;
        ReportQueue queue(c.limits, std::ref(console));
        EXPECT_TRUE(queue.post(c.report));
        // From here the first report is in the writer's hands, which shows that it still counts
        // against the limits.
        console.wait_until_entered();
        std::size_t queued = 1;
        // Posting returns at once although the console takes nothing.
        for (int i = 0; i < 9; ++i) queued += queue.post(c.report) ? 1 : 0;
        EXPECT_EQ(queued, c.kept);
        console.open();
        queue.wait_until_written();
        std::vector<std::string> expected(c.kept, c.report);
        expected.push_back(dropped_reports_text(10 - c.kept));
        EXPECT_EQ(console.written(), expected);
    }
}

// With room for one report, "a" fills the queue while it is being written, and "b" and "c" are
// refused. No second dropped line follows "d", so the count went back to zero.
TEST(ReportQueue, CountsStartAfreshAfterEachDroppedLine) {
    GatedConsole console;
    ReportQueue queue({.reports = 1, .bytes = 1 << 20}, std::ref(console));
    queue.post("a\n");
    console.wait_until_entered();
    EXPECT_FALSE(queue.post("b\n"));
    EXPECT_FALSE(queue.post("c\n"));
    console.open();
    queue.wait_until_written();
    // Room again once drained.
    EXPECT_TRUE(queue.post("d\n"));
    queue.wait_until_written();
    EXPECT_EQ(console.written(), (std::vector<std::string>{"a\n", dropped_reports_text(2), "d\n"}));
}

TEST(ReportQueue, DroppedLineNamesTheCount) {
    EXPECT_EQ(dropped_reports_text(1), "⚠️ 控制台输出过慢，已丢弃 1 份测速报告\n");
    EXPECT_EQ(dropped_reports_text(4521), "⚠️ 控制台输出过慢，已丢弃 4521 份测速报告\n");
}

}  // namespace
