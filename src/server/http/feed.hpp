#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/http/message.hpp"

namespace tachline::http {

/// Messages the server pushes to one WebSocket session, handed over from any thread; the
/// session's connection takes them on its own event loop.
class FeedQueue {
public:
    /// Messages that may wait at once; a session further behind is closed, and its page
    /// reconnects and reloads what it missed.
    static constexpr std::size_t limit = 1024;

    /// Queues a message and wakes the session; false once the session is behind or gone.
    bool push(std::string message) {
        const std::scoped_lock lock(mutex_);
        if (overflowed_ || detached_) return false;
        if (queued_.size() >= limit) {
            overflowed_ = true;
            queued_.clear();
        } else {
            queued_.push_back(std::move(message));
        }
        // Under the lock, so that no wake comes after detach().
        if (wake_) wake_();
        return !overflowed_;
    }

    /// What waits, oldest first; none when the session fell too far behind.
    std::optional<std::vector<std::string>> take() {
        const std::scoped_lock lock(mutex_);
        if (overflowed_) return std::nullopt;
        std::vector<std::string> taken(std::make_move_iterator(queued_.begin()), std::make_move_iterator(queued_.end()));
        queued_.clear();
        return taken;
    }

    /// The session's wake-up, called under the queue's lock after every push; it must not block.
    void attach(std::function<void()> wake) {
        const std::scoped_lock lock(mutex_);
        wake_ = std::move(wake);
    }

    /// The session has ended: nothing more is queued or woken.
    void detach() {
        const std::scoped_lock lock(mutex_);
        detached_ = true;
        wake_ = nullptr;
        queued_.clear();
    }

    bool detached() const {
        const std::scoped_lock lock(mutex_);
        return detached_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::string> queued_;
    std::function<void()> wake_;
    bool overflowed_ = false;
    bool detached_ = false;
};

/// A feed route opens the queue of a new session from its upgrade request; none refuses it.
using FeedOpener = std::shared_ptr<FeedQueue> (*)(const Request& request);

}  // namespace tachline::http
