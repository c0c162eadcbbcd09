#include "http/watchdog.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "http/use_tuple.hpp"

namespace tachline::http {

void Watchdog::expire_at(Clock::time_point deadline) {
    deadline_ = deadline;
    if (deadline_ < armed_) timer_.cancel();
}

net::awaitable<bool> Watchdog::wait(const std::function<void(Clock::time_point)>& review) {
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (deadline_ <= now) review(now);
        if (deadline_ <= now) co_return true;
        // Set no later than the shortest deadline from now, so that a deadline set later
        // (a head after a keep-alive pause) never needs to wake it sooner.
        armed_ = std::min(deadline_, now + shortest_);
        timer_.expires_at(armed_);
        co_await timer_.async_wait(use_tuple);
        armed_ = Clock::time_point::max();
        if ((co_await net::this_coro::cancellation_state).cancelled() != net::cancellation_type::none) co_return false;
    }
}

}  // namespace tachline::http
