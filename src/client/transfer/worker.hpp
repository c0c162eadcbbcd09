#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/awaitable.hpp>

namespace tachline::client {

/// How long a stopped worker's context may take to close its sockets and end their
/// operations before the worker is left to finish on its own.
inline constexpr std::chrono::milliseconds worker_teardown_limit{2000};

/// One coroutine on a thread of its own, with an io_context that the same thread runs and,
/// once stopped, destroys: the operations its sockets still have are ended by the thread that
/// started them, which some systems need to complete them (Wine hands a socket operation's
/// end only to the thread that began it, and a context's teardown waits for every one).
class Worker {
public:
    explicit Worker(boost::asio::awaitable<void> work,
                    std::chrono::milliseconds teardown_limit = worker_teardown_limit);
    /// Stops the coroutine and tears its context down, waiting for the teardown until the
    /// limit after the stop: a thread whose teardown has not ended by then is left to end on
    /// its own, so no operation the system never completes can hold up the caller.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    /// Asks the thread to stop and tear down, and returns at once: several workers stopped
    /// this way before their destruction tear down side by side.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
    std::chrono::milliseconds teardown_limit_;
};

}  // namespace tachline::client
