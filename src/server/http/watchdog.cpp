#include "server/http/watchdog.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/http/connection_failure.hpp"

namespace tachline::http {

void Watchdog::expire_at(Clock::time_point deadline) {
    deadline_ = deadline;
    if (pending_ && deadline_ < armed_) timer_.cancel();
}

void Watchdog::start(std::function<void(Clock::time_point)> review, std::function<void()> expired) {
    review_ = std::move(review);
    expired_ = std::move(expired);
    watching_ = true;
    arm();
}

void Watchdog::arm() {
    const Clock::time_point now = Clock::now();
    if (deadline_ <= now) review_(now);
    if (deadline_ <= now) {
        watching_ = false;
        expired_();
        return;
    }
    // Set no later than the shortest deadline from now, so that a deadline set later
    // (a head after a keep-alive pause) never needs to wake it sooner.
    armed_ = std::min(deadline_, now + shortest_);
    timer_.expires_at(armed_);
    // Woken early by expire_at's cancel as well: either way the deadline is looked at anew.
    timer_.async_wait([this](const boost::system::error_code&) {
        pending_ = false;
        armed_ = Clock::time_point::max();
        if (!watching_) return;
        // A plain handler runs outside its connection's coroutine, so nothing would catch
        // what it throws but the event loop, which would end every connection of its thread.
        try {
            arm();
        } catch (...) {
            give_up(std::current_exception());
        }
    });
    // Set once the handler is queued: if queuing it threw, no handler is left to wait for.
    pending_ = true;
}

void Watchdog::give_up(const std::exception_ptr& failure) {
    report_connection_failure(failure);
    const bool was_watching = watching_;
    watching_ = false;
    if (!was_watching) return;
    try {
        expired_();
    } catch (...) {
        report_connection_failure(std::current_exception());
    }
}

net::awaitable<void> Watchdog::stop() {
    watching_ = false;
    timer_.cancel();
    // The cancelled handler still runs, and refers to this watchdog: wait until it has.
    while (pending_) co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
}

}  // namespace tachline::http
