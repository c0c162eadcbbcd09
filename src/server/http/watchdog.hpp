#pragma once

#include <chrono>
#include <exception>
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tachline::http {

namespace net = boost::asio;

/// A deadline beside a connection, kept on one timer with a plain handler (no coroutine of
/// its own, so an idle connection costs little): moving the deadline is a store, and the
/// timer wakes at most once per shortest allowance, however often the deadline moves.
class Watchdog {
public:
    using Clock = std::chrono::steady_clock;

    /// shortest: the least time any deadline may be set from now; earlier ones wake the timer.
    Watchdog(const net::any_io_executor& executor, Clock::duration shortest)
        : timer_(executor), shortest_(shortest) {}

    /// Moves the deadline, earlier or later.
    void expire_at(Clock::time_point deadline);

    Clock::time_point deadline() const { return deadline_; }

    /// Starts watching. Once the deadline has passed, review may move it later, for progress
    /// no read has seen; if it stays passed, expired runs, once. Should review throw when
    /// the timer wakes, the failure is reported and expired runs as at the deadline.
    void start(std::function<void(Clock::time_point)> review, std::function<void()> expired);

    /// Stops watching; completes once no handler of the timer can reach this watchdog.
    net::awaitable<void> stop();

private:
    net::steady_timer timer_;
    const Clock::duration shortest_;
    Clock::time_point deadline_ = Clock::time_point::max();
    /// What the timer was last set to.
    Clock::time_point armed_ = Clock::time_point::max();
    std::function<void(Clock::time_point)> review_;
    std::function<void()> expired_;
    /// Whether the deadline is being watched: between start() and stop() or expiry.
    bool watching_ = false;
    /// Whether the timer holds a handler that will still run.
    bool pending_ = false;

    void arm();
    /// Ends the watch after review or expired threw: reports it and closes as at expiry.
    void give_up(const std::exception_ptr& failure);
};

}  // namespace tachline::http
