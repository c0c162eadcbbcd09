#include "server/http/workers.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace tachline::http {

WorkerPool::WorkerPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
        net::io_context& loop = loops_.emplace_back(1);
        // Makes the loop's socket machinery now, so a lack of descriptors shows at start-up
        // and never later, when a connection arrives.
        net::ip::tcp::socket warm_up(loop);
        guards_.push_back(net::make_work_guard(loop));
        order_.push_back(&loop);
    }
    try {
        for (net::io_context* loop : order_) threads_.emplace_back([loop] { loop->run(); });
    } catch (...) {
        stop();
        throw;
    }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
    for (net::io_context* loop : order_) loop->stop();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

net::io_context& WorkerPool::next() {
    net::io_context& loop = *order_[turn_];
    turn_ = (turn_ + 1) % order_.size();
    return loop;
}

}  // namespace tachline::http
