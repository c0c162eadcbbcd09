/*
 * Sends small GETs one after another over one keep-alive connection and turns their round trips
 * into a latency result or a line of text saying what failed. measure_latency blocks its thread in
 * run_here while probe_server loops: each answer is booked in LatencyProbes as a success or a
 * failure, and next() decides whether another is sent. The Server is not const because the
 * connection may change its port while searching.
 */
#include "client/transfer/latency.hpp"

#include <cstdio>

#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/error.hpp>

#include "client/transfer/run_here.hpp"

namespace tachline::client {

namespace {

/// A probe that got no answer at all: no connection, a time-out, a connection lost.
bool unanswered(const Answer& answer) {
    // bad_version only supplies its category: an HTTP-level error counts as answered, so it resets
    // the row instead of ending the loop.
    return answer.ec && answer.ec.category() != beast::error_code(beast::http::error::bad_version).category();
}

net::awaitable<std::variant<LatencyResult, std::string>> probe_server(Server& server) {
    ProbeConnection connection(co_await net::this_coro::executor, server, ProbeConnection::SearchPorts{});
    LatencyProbes probes;
    std::string failure;
    // A server that does not answer two probes in a row is given up: its wait is not
    // worth the other nine.
    int unanswered_in_row = 0;
    double unanswered_ms = 0;
    do {
        const std::string target = cache_busting_target(protocol::upload_path);
        const Answer answer = co_await connection.get(target);
        if (!answer.ec && answer.status == 200 && answer.body.empty()) {
            probes.success(answer.rtt_ms);
            unanswered_in_row = 0;
            unanswered_ms = 0;
            continue;
        }
        probes.failure();
        failure = connection.describe_failure(answer, target);
        if (!unanswered(answer)) {
            unanswered_in_row = 0;
            unanswered_ms = 0;
            continue;
        }
        // Both waits of the row are summed, so two of 5000 ms each read "10.0 s in all".
        unanswered_ms += answer.waited_ms;
        if (++unanswered_in_row == 2) {
            if (answer.ec == beast::error::timeout) {
                char waited[96];
                std::snprintf(waited, sizeof waited, " to two probes in a row (%.1f s in all)", unanswered_ms / 1000);
                failure += waited;
                const std::string& hint = server.address.port_hint;
                if (!hint.empty()) failure += " (write " + hint + " for a port)";
            }
            break;
        }
    } while (probes.next());
    // Earlier successes do not save a server that went silent: five good probes followed by two
    // unanswered ones still return the failure.
    if (auto result = probes.result(); result && unanswered_in_row < 2) co_return *result;
    co_return failure.empty() ? server.address.url() + ": fewer than two latency probes were answered" : failure;
}

}  // namespace

std::variant<LatencyResult, std::string> measure_latency(Server& server) {
    auto result = run_here(probe_server(server));
    if (!result) return std::string("interrupted");
    return std::move(*result);
}

}  // namespace tachline::client
