#include "client/phase.hpp"

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/interrupt.hpp"
#include "client/streams.hpp"

namespace tachline::client {

namespace {

using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// One coroutine on a thread of its own, ended and joined on destruction.
class Worker {
public:
    explicit Worker(net::awaitable<void> work) {
        net::co_spawn(context_, std::move(work), [](std::exception_ptr e) {
            if (e) std::terminate();  // the streams report failures as error codes, never by throwing
        });
        thread_ = std::thread([this] { context_.run(); });
    }
    ~Worker() {
        context_.stop();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

private:
    net::io_context context_{1};
    std::thread thread_;
};

/// The loaded-latency probes of one phase, shared with the main thread.
struct LoadedProbes {
    std::mutex mutex;
    std::vector<double> samples;
    std::uint64_t timeouts = 0;
    std::optional<double> latest;
    /// Set once data moves: probes sent before that measure an idle link.
    std::atomic<bool> loaded{false};
};

/// Once data moves, probes one at a time, each 250 ms after the previous one ended, or
/// after the streams' growing pause when it got no answer.
net::awaitable<void> loaded_latency_probes(const Server& server, LoadedProbes& probes) {
    auto executor = co_await net::this_coro::executor;
    ProbeConnection connection(executor, server);
    net::steady_timer timer(executor);
    // Probes before the first byte would measure an idle link.
    while (!probes.loaded.load()) {
        timer.expires_after(std::chrono::milliseconds(tick_ms));
        co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    }
    int unanswered = 0;
    for (;;) {
        const Answer answer = co_await connection.get(cache_busting_target("/upload"));
        {
            std::lock_guard lock(probes.mutex);
            if (!answer.ec && answer.status == 200) {
                probes.samples.push_back(answer.rtt_ms);
                probes.latest = answer.rtt_ms;
            } else if (answer.ec == beast::error::timeout) {
                ++probes.timeouts;
            }
        }
        unanswered = answer.ec ? unanswered + 1 : 0;
        timer.expires_after(unanswered > 0 ? retry_pause(unanswered) : 250ms);
        co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    }
}

const char* phase_name(Direction direction) { return direction == Direction::download ? "download" : "upload"; }

/// The end of a phase that lost the server, in words.
std::string lost_message(Direction direction, const Server& server, const StreamEvents& events, const char* rule) {
    std::string cause = events.last_cause();
    if (cause.empty()) cause = rule;
    return server.address.url() + ": lost the connection to the server in the " + phase_name(direction) + " phase (" +
           cause + ")";
}

}  // namespace

std::variant<PhaseResult, std::string> run_phase(Direction direction, const Server& server, int streams,
                                                 double duration_s,
                                                 const std::function<void(const PhaseProgress&)>& progress) {
    std::deque<DownloadCounter> downloads;
    std::deque<UploadCounter> uploads;
    StreamEvents events;
    LoadedProbes probes;
    std::vector<std::unique_ptr<Worker>> workers;
    const auto start = clock::now();
    for (int i = 0; i < streams; ++i) {
        const auto delay = std::chrono::milliseconds(i * stream_delay_ms);
        if (direction == Direction::download) {
            workers.push_back(std::make_unique<Worker>(download_stream(server, delay, downloads.emplace_back(), events)));
        } else {
            workers.push_back(std::make_unique<Worker>(upload_stream(server, delay, uploads.emplace_back(), events)));
        }
    }
    workers.push_back(std::make_unique<Worker>(loaded_latency_probes(server, probes)));

    auto moved = [&] {
        std::uint64_t total = 0;
        for (DownloadCounter& c : downloads) total += c.bytes.load(std::memory_order_relaxed);
        for (UploadCounter& c : uploads) total += c.received();
        return total;
    };
    PhaseMeter meter(direction, duration_s);
    std::uint64_t bytes = 0;
    double t_ms = 0;
    auto last_progress = start;
    auto last_byte = start;
    std::optional<std::string> failure;
    for (int tick = 1;; ++tick) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(tick * tick_ms));
        const auto now = clock::now();
        t_ms = std::chrono::duration<double, std::milli>(now - start).count();
        const std::uint64_t total = moved();
        if (total > bytes) last_byte = now;
        bytes = total;
        const bool ended = meter.tick(t_ms, bytes);
        if (meter.started()) probes.loaded = true;
        if (progress && (now - last_progress >= 250ms || ended)) {
            last_progress = now;
            std::lock_guard lock(probes.mutex);
            const double done = meter.started() ? t_ms / 1000 / meter.measuring_s() : 0;
            progress({direction, std::min(done, 1.0), meter.live_mbps(), probes.latest});
        }
        if (interrupt_requested()) {
            failure = "interrupted";
        } else if (auto other = events.other_answer(); other && !events.tachline_answered()) {
            failure = server.address.url() + ": answered the " + phase_name(direction) + " with " + *other +
                      ": is this a Tachline server?";
        } else if (!meter.started() && now - start >= first_byte_limit) {
            failure = lost_message(direction, server, events,
                                   direction == Direction::download ? "no data within 10 s"
                                                                    : "no upload answered and received within 10 s");
        } else if (meter.started() && now - last_byte >= stall_limit) {
            failure = lost_message(direction, server, events, "no data for 5 s");
        }
        if (failure) break;
        if (ended && now - last_byte < end_gap_limit) break;
    }
    workers.clear();
    if (failure) return *failure;
    PhaseResult result{meter.result_mbps(), bytes, t_ms / 1000, streams, {}};
    result.loaded.summary = summarize(probes.samples);
    result.loaded.samples = probes.samples.size();
    result.loaded.timeouts = probes.timeouts;
    result.reconnects = events.reconnects();
    if (result.reconnects > 0) result.reconnect_cause = events.last_cause();
    return result;
}

}  // namespace tachline::client
