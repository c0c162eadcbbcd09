#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tachline::http {

namespace net = boost::asio;

/// A deadline beside a connection, kept on one timer: moving the deadline is a store, and
/// the timer wakes at most once per shortest allowance, however often the deadline moves.
class Watchdog {
public:
    using Clock = std::chrono::steady_clock;

    /// shortest: the least time any deadline may be set from now; earlier ones wake the timer.
    Watchdog(const net::any_io_executor& executor, Clock::duration shortest)
        : timer_(executor), shortest_(shortest) {}

    /// Moves the deadline, earlier or later.
    void expire_at(Clock::time_point deadline);

    Clock::time_point deadline() const { return deadline_; }

    /// Ends once the deadline has passed. Before it ends, review may move the deadline
    /// later, for progress no read has seen. Ends early when cancelled; returns whether
    /// the deadline passed.
    net::awaitable<bool> wait(const std::function<void(Clock::time_point)>& review);

private:
    net::steady_timer timer_;
    const Clock::duration shortest_;
    Clock::time_point deadline_ = Clock::time_point::max();
    /// What the timer was last set to.
    Clock::time_point armed_ = Clock::time_point::max();
};

}  // namespace tachline::http
