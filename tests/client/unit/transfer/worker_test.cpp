#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "client/transfer/worker.hpp"
#include "common/use_tuple.hpp"

namespace tachline::client {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

/// What one worker's teardown did, seen from the test.
struct Teardown {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::thread::id> ran_on, torn_down_on;
    /// Whether the teardown may end; set to false, it waits until the test allows it.
    bool may_end = true;
    bool ended = false;

    void allow() {
        std::lock_guard lock(mutex);
        may_end = true;
        changed.notify_all();
    }
    bool wait_ended(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return ended; });
    }
};

/// A part of the context whose shutdown ends when the test allows it: a socket operation
/// that the system completes late, or never.
class SlowShutdown : public net::execution_context::service {
public:
    using key_type = SlowShutdown;
    static inline net::execution_context::id id;
    explicit SlowShutdown(net::execution_context& context) : service(context) {}
    Teardown* teardown = nullptr;

    void shutdown() override {
        std::unique_lock lock(teardown->mutex);
        teardown->torn_down_on = std::this_thread::get_id();
        teardown->changed.wait(lock, [&] { return teardown->may_end; });
    }
    ~SlowShutdown() override {
        std::lock_guard lock(teardown->mutex);
        teardown->ended = true;
        teardown->changed.notify_all();
    }
};

/// Waits forever on a timer, as a stream waits on its socket, its context holding a SlowShutdown.
net::awaitable<void> wait_forever(Teardown& teardown) {
    auto executor = co_await net::this_coro::executor;
    net::use_service<SlowShutdown>(net::query(executor, net::execution::context)).teardown = &teardown;
    {
        std::lock_guard lock(teardown.mutex);
        teardown.ran_on = std::this_thread::get_id();
        teardown.changed.notify_all();
    }
    net::steady_timer timer(executor, net::steady_timer::time_point::max());
    co_await timer.async_wait(use_tuple);
}

void wait_running(Teardown& teardown) {
    std::unique_lock lock(teardown.mutex);
    ASSERT_TRUE(teardown.changed.wait_for(lock, 5s, [&] { return teardown.ran_on.has_value(); }));
}

TEST(Worker, ItsContextIsTornDownOnTheThreadThatRanIt) {
    Teardown teardown;
    {
        Worker worker(wait_forever(teardown));
        wait_running(teardown);
    }
    ASSERT_TRUE(teardown.ended);
    EXPECT_EQ(teardown.torn_down_on, teardown.ran_on);
    EXPECT_NE(teardown.torn_down_on, std::this_thread::get_id());
}

TEST(Worker, ATeardownThatNeverEndsHoldsTheCallerOnlyToTheLimit) {
    Teardown teardown;
    teardown.may_end = false;
    constexpr auto limit = 300ms;
    auto worker = std::make_unique<Worker>(wait_forever(teardown), limit);
    wait_running(teardown);
    const auto start = std::chrono::steady_clock::now();
    // Destroyed on another thread, so that a destruction that never returns fails the test.
    auto destroyed = std::async(std::launch::async, [&] { worker.reset(); });
    const bool in_time = destroyed.wait_for(limit + 2s) == std::future_status::ready;
    const auto waited = std::chrono::steady_clock::now() - start;
    // Read before the teardown may end: once allowed, the left thread ends it at once.
    const bool ended_early = [&] {
        std::lock_guard lock(teardown.mutex);
        return teardown.ended;
    }();
    teardown.allow();
    destroyed.wait();
    EXPECT_TRUE(in_time) << "the destruction waited for the teardown";
    EXPECT_GE(waited, limit);
    EXPECT_FALSE(ended_early) << "the limit passed before the test let the teardown end";
    // The thread left to itself ends once the teardown can.
    EXPECT_TRUE(teardown.wait_ended(5s));
}

TEST(Worker, WorkersStoppedTogetherTearDownSideBySide) {
    constexpr auto limit = 400ms;
    Teardown teardowns[4];
    std::vector<std::unique_ptr<Worker>> workers;
    for (Teardown& t : teardowns) {
        t.may_end = false;
        workers.push_back(std::make_unique<Worker>(wait_forever(t), limit));
        wait_running(t);
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto& w : workers) w->stop();
    workers.clear();
    const auto waited = std::chrono::steady_clock::now() - start;
    for (Teardown& t : teardowns) t.allow();
    for (Teardown& t : teardowns) EXPECT_TRUE(t.wait_ended(5s));
    // One limit for all of them, not one each (four in a row would take 1.6 s).
    EXPECT_LT(waited, 2.5 * limit);
}

}  // namespace
}  // namespace tachline::client
