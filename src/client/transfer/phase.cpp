#include "client/transfer/phase.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "client/transfer/stop.hpp"
#include "client/transfer/streams.hpp"
#include "client/transfer/worker.hpp"
#include "common/use_tuple.hpp"

namespace tachline::client {

namespace {

using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// The loaded-latency probes of one phase, shared with the main thread.
struct LoadedProbes {
    explicit LoadedProbes(clock::time_point phase_start) : start(phase_start) {}
    const clock::time_point start;
    std::mutex mutex;
    /// Each probe answered or timed out: when it was sent, milliseconds from the phase
    /// start, and its round trip (none for a time-out).
    std::vector<std::pair<double, std::optional<double>>> sent;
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
        timer.expires_after(std::chrono::milliseconds(protocol::tick_ms));
        co_await timer.async_wait(use_tuple);
    }
    int unanswered = 0;
    for (;;) {
        const double sent_ms = std::chrono::duration<double, std::milli>(clock::now() - probes.start).count();
        const Answer answer = co_await connection.get(cache_busting_target(protocol::upload_path));
        {
            std::lock_guard lock(probes.mutex);
            if (!answer.ec && answer.status == 200) {
                probes.sent.emplace_back(sent_ms, answer.rtt_ms);
                probes.latest = answer.rtt_ms;
            } else if (answer.ec == beast::error::timeout) {
                probes.sent.emplace_back(sent_ms, std::nullopt);
            }
        }
        unanswered = answer.ec ? unanswered + 1 : 0;
        timer.expires_after(unanswered > 0 ? retry_pause(unanswered) : std::chrono::milliseconds(protocol::loaded_probe_gap_ms));
        co_await timer.async_wait(use_tuple);
    }
}

const char* phase_name(Direction direction) { return direction == Direction::download ? "download" : "upload"; }

/// One direction of a phase: its streams' counters and events, its clock, and its figures
/// once its time is up.
struct Leg {
    Leg(Direction leg_direction, double duration_s) : direction(leg_direction), meter(leg_direction, duration_s) {}
    Direction direction;
    std::deque<DownloadCounter> downloads;
    std::deque<UploadCounter> uploads;
    StreamEvents events;
    PhaseMeter meter;
    std::uint64_t bytes = 0;
    double t_ms = 0;
    clock::time_point last_byte;
    std::vector<shape::SpeedPoint> series;
    /// Set when the leg's time is up: it goes on loading the link, uncounted, until every
    /// leg's is.
    bool finished = false;

    std::uint64_t moved() {
        std::uint64_t total = 0;
        for (DownloadCounter& c : downloads) total += c.bytes.load(std::memory_order_relaxed);
        for (UploadCounter& c : uploads) total += c.received();
        return total;
    }
};

/// The end of a phase that lost the server, in words.
std::string lost_message(const std::string& phase, const Server& server, const StreamEvents& events, const std::string& rule) {
    std::string cause = events.last_cause();
    if (cause.empty()) cause = rule;
    return server.address.url() + ": lost the connection to the server in the " + phase + " phase (" + cause + ")";
}

/// The figures of a phase with one leg per direction.
struct Transfer {
    std::vector<PhaseResult> legs;
    LoadedLatency loaded;
    std::optional<UdpOutcome> udp;
};

/// Runs the streams of every direction at once and the loaded-latency probes beside them,
/// each leg on its own clock, until every leg's time is up.
std::variant<Transfer, std::string> run_transfer(const std::vector<Direction>& directions, const std::string& phase,
                                                 const Server& server, int streams, double duration_s,
                                                 const PhaseLimits& limits,
                                                 const std::function<void(const PhaseProgress&)>& progress,
                                                 const std::optional<UdpSettings>& udp) {
    std::deque<Leg> legs;
    for (Direction direction : directions) legs.emplace_back(direction, duration_s);
    std::vector<std::unique_ptr<Worker>> workers;
    const auto start = clock::now();
    LoadedProbes probes(start);
    for (Leg& leg : legs) leg.last_byte = start;
    for (int i = 0; i < streams; ++i) {
        const auto delay = std::chrono::milliseconds(i * protocol::stream_delay_ms);
        for (Leg& leg : legs) {
            if (leg.direction == Direction::download) {
                workers.push_back(std::make_unique<Worker>(download_stream(server, delay, leg.downloads.emplace_back(), leg.events)));
            } else {
                workers.push_back(std::make_unique<Worker>(upload_stream(server, delay, leg.uploads.emplace_back(), leg.events)));
            }
        }
    }
    workers.push_back(std::make_unique<Worker>(loaded_latency_probes(server, probes)));
    // Its own thread, as every stream has: a TCP stream's completions never delay a send.
    std::optional<UdpStream> udp_stream;
    if (udp) udp_stream.emplace(server, *udp, start);

    // This thread only sleeps to each tick and reads the streams' counters, so the ticks keep
    // the page's clock whatever the sockets are doing.
    auto last_progress = start;
    std::optional<std::string> failure;
    for (int tick = 1; !failure; ++tick) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(tick * protocol::tick_ms));
        const auto now = clock::now();
        const double t_ms = std::chrono::duration<double, std::milli>(now - start).count();
        tick = tick_after_wake(tick, t_ms, protocol::tick_ms);
        bool all_finished = true;
        for (Leg& leg : legs) {
            if (leg.finished) continue;
            const std::uint64_t total = leg.moved();
            if (total > leg.bytes) leg.last_byte = now;
            leg.bytes = total;
            leg.t_ms = t_ms;
            const bool ended = leg.meter.tick(t_ms, leg.bytes);
            leg.series.push_back(shape::speed_point(t_ms, leg.meter.live_mbps()));
            if (leg.meter.started()) probes.loaded = true;
            const char* name = phase_name(leg.direction);
            if (auto other = leg.events.other_answer(); other && !leg.events.tachline_answered()) {
                failure = server.address.url() + ": answered the " + name + " with " + *other +
                          ": is this a Tachline server?";
            } else if (!leg.meter.started() && now - start >= limits.first_byte) {
                const char* what = leg.direction == Direction::download ? "no data" : "no upload answered and received";
                failure = lost_message(phase, server, leg.events,
                                       std::string(what) + " within " + seconds_text(limits.first_byte));
            } else if (leg.meter.started() && now - leg.last_byte >= limits.stall) {
                failure = lost_message(phase, server, leg.events, "no data for " + seconds_text(limits.stall));
            }
            if (failure) break;
            leg.finished = ended && now - leg.last_byte < end_gap_limit;
            all_finished = all_finished && leg.finished;
        }
        if (stop_requested()) failure = "interrupted";
        if (progress && !failure && (now - last_progress >= 250ms || all_finished)) {
            last_progress = now;
            std::lock_guard lock(probes.mutex);
            // Every leg's live speed, and the time of the leg furthest behind.
            double done = 1;
            for (const Leg& leg : legs) {
                if (!leg.finished) done = std::min(done, leg.meter.started() ? leg.t_ms / 1000 / leg.meter.measuring_s() : 0);
            }
            PhaseProgress shown{legs.front().direction, std::min(done, 1.0), legs.front().meter.live_mbps(), probes.latest};
            if (legs.size() > 1) shown.upload_mbps = legs.back().meter.live_mbps();
            progress(shown);
        }
        if (!failure && all_finished) break;
    }
    // Every stream and the probes stop at once and tear down side by side, while the UDP
    // stream waits for its stragglers.
    if (udp_stream) udp_stream->end_sends();
    for (auto& worker : workers) worker->stop();
    workers.clear();
    if (failure) return *failure;
    Transfer transfer;
    if (udp_stream) {
        transfer.udp = udp_stream->finish();
        if (transfer.udp->interrupted) return std::string("interrupted");
    }
    for (Leg& leg : legs) {
        PhaseResult result{leg.meter.result_mbps(), leg.bytes, leg.t_ms / 1000, streams, {}};
        result.reconnects = leg.events.reconnects();
        if (result.reconnects > 0) result.reconnect_cause = leg.events.last_cause();
        result.series = std::move(leg.series);
        transfer.legs.push_back(std::move(result));
    }
    // A probe sent after the last tick, while the streams were being stopped, is no part of it.
    double end_ms = 0;
    for (const Leg& leg : legs) end_ms = std::max(end_ms, leg.t_ms);
    transfer.loaded = loaded_latency(probes.sent, end_ms);
    return transfer;
}

}  // namespace

std::variant<PhaseResult, std::string> run_phase(Direction direction, const Server& server, int streams,
                                                 double duration_s, const PhaseLimits& limits,
                                                 const std::function<void(const PhaseProgress&)>& progress,
                                                 const std::optional<UdpSettings>& udp) {
    auto outcome = run_transfer({direction}, phase_name(direction), server, streams, duration_s, limits, progress, udp);
    if (auto* message = std::get_if<std::string>(&outcome)) return *message;
    Transfer& transfer = std::get<Transfer>(outcome);
    PhaseResult result = std::move(transfer.legs.front());
    result.loaded = std::move(transfer.loaded);
    result.udp = std::move(transfer.udp);
    return result;
}

std::variant<BothResult, std::string> run_both(const Server& server, int streams, double duration_s,
                                               const PhaseLimits& limits,
                                               const std::function<void(const PhaseProgress&)>& progress,
                                               const std::optional<UdpSettings>& udp) {
    auto outcome = run_transfer({Direction::download, Direction::upload}, "both-directions", server, streams, duration_s,
                                limits, progress, udp);
    if (auto* message = std::get_if<std::string>(&outcome)) return *message;
    Transfer& transfer = std::get<Transfer>(outcome);
    return BothResult{std::move(transfer.legs[0]), std::move(transfer.legs[1]), std::move(transfer.loaded),
                      std::move(transfer.udp)};
}

}  // namespace tachline::client
