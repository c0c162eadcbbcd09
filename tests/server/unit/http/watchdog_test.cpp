#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/http/watchdog.hpp"

namespace {

namespace net = boost::asio;
using tachline::http::Watchdog;
using namespace std::chrono_literals;

// A watchdog whose shortest allowance is short, so a deadline just passed is seen at once.
std::unique_ptr<Watchdog> make_watchdog(net::io_context& io) { return std::make_unique<Watchdog>(io.get_executor(), 1ms); }

TEST(Watchdog, RunsExpiredOnceWhenTheDeadlinePasses) {
    net::io_context io;
    auto watchdog = make_watchdog(io);
    int reviews = 0, expiries = 0;
    watchdog->expire_at(Watchdog::Clock::now() + 5ms);
    watchdog->start([&](Watchdog::Clock::time_point) { ++reviews; }, [&] { ++expiries; });
    io.run();
    EXPECT_EQ(expiries, 1);
    EXPECT_GE(reviews, 1);
}

TEST(Watchdog, ReviewThatMovesTheDeadlineLaterPutsOffExpiry) {
    net::io_context io;
    auto watchdog = make_watchdog(io);
    int reviews = 0, expiries = 0;
    watchdog->expire_at(Watchdog::Clock::now());
    watchdog->start(
        [&](Watchdog::Clock::time_point now) {
            // Progress seen twice, then no more.
            if (++reviews <= 2) watchdog->expire_at(now + 2ms);
        },
        [&] { ++expiries; });
    io.run();
    EXPECT_EQ(expiries, 1);
    EXPECT_EQ(reviews, 3);
}

// A review that throws on the timer's wake-up would otherwise leave the event loop and end
// the process: the failure is contained, and the connection is closed as at its deadline.
TEST(Watchdog, ReviewThatThrowsOnAWakeUpClosesAsAtTheDeadlineAndTheLoopGoesOn) {
    net::io_context io;
    auto watchdog = make_watchdog(io);
    int expiries = 0;
    bool other_work_ran = false;
    watchdog->expire_at(Watchdog::Clock::now() + 5ms);
    watchdog->start([](Watchdog::Clock::time_point) { throw std::runtime_error("review failed"); },
                    [&] { ++expiries; });
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
            net::steady_timer later(io, 20ms);
            co_await later.async_wait(net::use_awaitable);
            other_work_ran = true;
        },
        net::detached);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(io.run());
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(expiries, 1);
    EXPECT_TRUE(other_work_ran);
    EXPECT_NE(logged.find("connection closed after an error: review failed"), std::string::npos) << logged;
}

// stop() returns only once the timer's handler has run, so the watchdog may be destroyed
// right after it; the sanitizer build sees a handler that ran later.
TEST(Watchdog, MayBeDestroyedAsSoonAsStopHasCompleted) {
    net::io_context io;
    auto watchdog = make_watchdog(io);
    int expiries = 0;
    watchdog->expire_at(Watchdog::Clock::now() + 1h);
    watchdog->start([](Watchdog::Clock::time_point) {}, [&] { ++expiries; });
    bool stopped = false;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
            co_await watchdog->stop();
            watchdog.reset();
            stopped = true;
        },
        net::detached);
    io.run();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(expiries, 0);
}

}  // namespace
