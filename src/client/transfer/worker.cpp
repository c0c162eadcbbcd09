#include "client/transfer/worker.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace tachline::client {

namespace net = boost::asio;
using steady_clock = std::chrono::steady_clock;

struct Worker::State {
    std::optional<net::io_context> context{std::in_place, 1};
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    /// The context has stopped running handlers; its teardown has ended.
    bool ran = false, torn_down = false;
    steady_clock::time_point stopped_at;
};

Worker::Worker(net::awaitable<void> work, std::chrono::milliseconds teardown_limit)
    : state_(std::make_shared<State>()), teardown_limit_(teardown_limit) {
    net::co_spawn(*state_->context, std::move(work), [](std::exception_ptr e) {
        if (e) std::terminate();  // the streams report failures as error codes, never by throwing
    });
    thread_ = std::thread([state = state_] {
        state->context->run();
        {
            // run() also returns when the coroutine ends; the context stays until stop() has used it.
            std::unique_lock lock(state->mutex);
            state->ran = true;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->stopping; });
        }
        state->context.reset();
        std::lock_guard lock(state->mutex);
        state->torn_down = true;
        state->changed.notify_all();
    });
}

void Worker::stop() {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    state_->stopped_at = steady_clock::now();
    // Under the lock: the thread destroys the context only once it has seen stopping.
    state_->context->stop();
    state_->changed.notify_all();
}

Worker::~Worker() {
    stop();
    std::unique_lock lock(state_->mutex);
    // Handlers touch their phase's counters: those end first, whatever the limit.
    state_->changed.wait(lock, [&] { return state_->ran; });
    if (state_->changed.wait_until(lock, state_->stopped_at + teardown_limit_, [&] { return state_->torn_down; })) {
        lock.unlock();
        thread_.join();
    } else {
        // Only the thread's own context is left to it, which it holds with the state.
        lock.unlock();
        thread_.detach();
    }
}

}  // namespace tachline::client
