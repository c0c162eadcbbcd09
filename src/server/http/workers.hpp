#pragma once

#include <cstddef>
#include <list>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace tachline::http {

namespace net = boost::asio;

/// The worker threads that serve connections: one event loop per thread, so a
/// connection's work never contends with another thread's for a scheduler lock.
class WorkerPool {
public:
    /// Starts the threads; throws when the system refuses a thread or an event loop.
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// The event loop for the next connection, taken in turn.
    net::io_context& next();

    std::size_t size() const { return loops_.size(); }

private:
    void stop();

    /// One event loop per thread; a list so that the loops never move.
    std::list<net::io_context> loops_;
    /// Keeps each loop running while it has nothing to do.
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
    std::vector<net::io_context*> order_;
    std::vector<std::thread> threads_;
    /// Round-robin position of next().
    std::size_t turn_ = 0;
};

}  // namespace tachline::http
