#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "server/http/workers.hpp"

namespace {

namespace net = boost::asio;
using tachline::http::WorkerPool;

TEST(WorkerPool, HandsOutItsLoopsInTurn) {
    WorkerPool pool(3);
    EXPECT_EQ(pool.size(), 3u);
    std::vector<net::io_context*> order;
    for (int i = 0; i < 7; ++i) order.push_back(&pool.next());
    EXPECT_EQ(std::set<net::io_context*>(order.begin(), order.end()).size(), 3u);
    for (int i = 3; i < 7; ++i) EXPECT_EQ(order[i], order[i - 3]) << i;
}

// Each loop runs on a thread of its own, none of them the caller's, and keeps running while
// it has nothing to do.
TEST(WorkerPool, RunsEachLoopOnItsOwnThread) {
    WorkerPool pool(4);
    std::set<std::thread::id> threads;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        std::promise<std::thread::id> ran;
        net::post(pool.next(), [&] { ran.set_value(std::this_thread::get_id()); });
        threads.insert(ran.get_future().get());
    }
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // Idle for a moment, the loops still take work.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::promise<void> later;
    net::post(pool.next(), [&] { later.set_value(); });
    EXPECT_EQ(later.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Destruction stops the loops and joins their threads, even with work still queued.
TEST(WorkerPool, StopsAndJoinsOnDestruction) {
    std::atomic<int> ran{0};
    {
        WorkerPool pool(2);
        for (int i = 0; i < 100; ++i) net::post(pool.next(), [&] { ++ran; });
    }
    const int after = ran.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran.load(), after);
}

}  // namespace
