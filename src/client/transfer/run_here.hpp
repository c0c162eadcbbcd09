#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "client/transfer/stop.hpp"

namespace tachline::client {

/// Runs one coroutine to its end on this thread; none when the stop flag ends it first. For
/// the requests made one at a time (the idle probes, the result request), which need no
/// thread of their own; it wakes every 100 ms to read the flag.
template <class T>
std::optional<T> run_here(boost::asio::awaitable<T> work) {
    boost::asio::io_context context{1};
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(context, std::move(work), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) result = std::move(value);
    });
    while (!context.stopped()) {
        context.run_for(std::chrono::milliseconds(100));
        if (stop_requested()) return std::nullopt;
    }
    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace tachline::client
