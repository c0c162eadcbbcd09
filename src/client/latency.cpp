#include "client/latency.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

namespace tachline::client {

namespace {

/// Runs one coroutine to its end on this thread.
template <class T>
T run_here(net::awaitable<T> work) {
    net::io_context context{1};
    std::optional<T> result;
    std::exception_ptr failure;
    net::co_spawn(context, std::move(work), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) result = std::move(value);
    });
    context.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

net::awaitable<std::variant<LatencyResult, std::string>> probe_server(const Server& server) {
    ProbeConnection connection(co_await net::this_coro::executor, server);
    LatencyProbes probes;
    std::string failure;
    do {
        const std::string target = cache_busting_target("/upload");
        const Answer answer = co_await connection.get(target, std::chrono::milliseconds(probe_timeout_ms));
        if (!answer.ec && answer.status == 200) {
            probes.success(answer.rtt_ms);
        } else {
            probes.failure();
            failure = connection.describe_failure(answer, target);
        }
    } while (probes.next());
    if (auto result = probes.result()) co_return *result;
    co_return failure.empty() ? server.address.url() + ": fewer than two latency probes were answered" : failure;
}

net::awaitable<std::optional<std::string>> report(const Server& server, std::string target) {
    ProbeConnection connection(co_await net::this_coro::executor, server);
    const Answer answer = co_await connection.get(target, std::chrono::milliseconds(probe_timeout_ms));
    if (!answer.ec && answer.status / 100 == 2) co_return std::nullopt;
    co_return connection.describe_failure(answer, target);
}

}  // namespace

std::variant<LatencyResult, std::string> measure_latency(const Server& server) { return run_here(probe_server(server)); }

std::optional<std::string> send_report(const Server& server, const std::string& target) {
    return run_here(report(server, target));
}

}  // namespace tachline::client
