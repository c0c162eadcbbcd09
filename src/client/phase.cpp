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

/// Probes one at a time, each 250 ms after the previous one ended.
net::awaitable<void> loaded_latency_probes(const Server& server, LoadedProbes& probes) {
    auto executor = co_await net::this_coro::executor;
    ProbeConnection connection(executor, server);
    net::steady_timer timer(executor);
    for (;;) {
        const bool loaded = probes.loaded.load();
        const Answer answer = co_await connection.get(cache_busting_target("/upload"), std::chrono::milliseconds(probe_timeout_ms));
        if (loaded) {
            std::lock_guard lock(probes.mutex);
            if (!answer.ec && answer.status == 200) {
                probes.samples.push_back(answer.rtt_ms);
                probes.latest = answer.rtt_ms;
            } else if (answer.ec == beast::error::timeout) {
                ++probes.timeouts;
            }
        }
        timer.expires_after(250ms);
        co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    }
}

}  // namespace

std::optional<PhaseResult> run_phase(Direction direction, const Server& server, int streams, int duration_s,
                                     const std::function<void(const PhaseProgress&)>& progress) {
    std::deque<DownloadCounter> downloads;
    std::deque<UploadCounter> uploads;
    LoadedProbes probes;
    std::vector<std::unique_ptr<Worker>> workers;
    const auto start = clock::now();
    for (int i = 0; i < streams; ++i) {
        const auto delay = std::chrono::milliseconds(i * stream_delay_ms);
        if (direction == Direction::download) {
            workers.push_back(std::make_unique<Worker>(download_stream(server, delay, downloads.emplace_back())));
        } else {
            workers.push_back(std::make_unique<Worker>(upload_stream(server, delay, uploads.emplace_back())));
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
    // A phase in which nothing arrives gives up this long after its start.
    const double give_up_ms = (duration_s + probe_timeout_ms / 1000.0) * 1000;
    std::uint64_t bytes = 0;
    double t_ms = 0;
    auto last_progress = start;
    for (int tick = 1;; ++tick) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(tick * tick_ms));
        const auto now = clock::now();
        t_ms = std::chrono::duration<double, std::milli>(now - start).count();
        bytes = moved();
        const bool ended = meter.tick(t_ms, bytes);
        if (meter.started()) probes.loaded = true;
        if (progress && (now - last_progress >= 250ms || ended)) {
            last_progress = now;
            std::lock_guard lock(probes.mutex);
            const double done = meter.started() ? t_ms / 1000 / meter.measuring_s() : 0;
            progress({direction, std::min(done, 1.0), meter.live_mbps(), probes.latest});
        }
        if (ended) break;
        if (!meter.started() && t_ms >= give_up_ms) break;
    }
    workers.clear();
    if (!meter.started()) return std::nullopt;
    PhaseResult result{meter.result_mbps(), bytes, t_ms / 1000, streams, {}};
    result.loaded.summary = summarize(probes.samples);
    result.loaded.samples = probes.samples.size();
    result.loaded.timeouts = probes.timeouts;
    return result;
}

}  // namespace tachline::client
