/*
 * Measures a UDP path by sending numbered, time-stamped probes at a fixed interval and matching
 * the echoes to them. A worker's coroutine first asks the server over HTTP for a token and port,
 * then sends the probes while a second coroutine collects answers, waits for stragglers, asks for
 * the server's own count and turns the record into figures. The caller's thread shares one State
 * with it: it may end the sends early, and it takes the outcome only after the done flag is set
 * under the mutex. Ctrl+C cuts each of these waits short.
 */
#include "client/transfer/udp_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "client/transfer/stop.hpp"
#include "client/transfer/worker.hpp"
#include "common/use_tuple.hpp"
#include "protocol/udp_wire.hpp"

namespace tachline::client {

namespace wire = protocol::udp;
using udp_socket = net::ip::udp::socket;
using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Shared by the owner and the worker's coroutine. Server and settings are copies, so the coroutine
// does not depend on the caller's objects.
struct UdpStream::State {
    State(const Server& s, UdpSettings u, clock::time_point start) : server(s), settings(u), phase_start(start) {}
    const Server server;
    const UdpSettings settings;
    const clock::time_point phase_start;
    // Atomic because the caller's thread sets it while the worker polls it between sends, without
    // the mutex.
    std::atomic<bool> ending{false};
    /// The worker's thread alone touches these until done is set.
    udp::Record record;
    UdpOutcome outcome;
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex; once it is true the worker writes nothing more to the outcome.
    bool done = false;
};

namespace {

// Steady time, so a change of the system clock cannot bend a round trip.
std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock::now().time_since_epoch()).count();
}

/// Sleeps to the time in steps of 100 ms; false when Ctrl+C came first.
net::awaitable<bool> sleep_until(net::steady_timer& timer, clock::time_point until) {
    while (clock::now() < until) {
        if (stop_requested()) co_return false;
        timer.expires_at(std::min(until, clock::now() + 100ms));
        co_await timer.async_wait(use_tuple);
    }
    co_return !stop_requested();
}

/// Keeps every answer of the stream's probes and the first tally's count until the socket closes.
net::awaitable<void> receive(UdpStream::State& state, udp_socket& socket) {
    // One byte more than the largest datagram: a longer one then shows a length above max_size
    // instead of being cut to a valid one.
    std::vector<std::uint8_t> buffer(wire::max_size + 1);
    for (;;) {
        auto [ec, length] = co_await socket.async_receive(net::buffer(buffer), use_tuple);
        // The socket may be gone once its receive is aborted: nothing of it is touched then.
        if (ec == net::error::operation_aborted) co_return;
        // A refusal the system reports for an earlier datagram ends nothing.
        if (ec) continue;
        // Taken before the parsing, so that work does not add to the round trip.
        const std::int64_t received = now_us();
        if (length != state.settings.size) continue;
        const auto reply = wire::parse_reply(std::span(buffer.data(), length));
        if (!reply) continue;
        auto& record = state.record;
        if (reply->kind == wire::Kind::tally) {
            if (!record.tally) record.tally = reply->count;
            continue;
        }
        // The sequence comes from the network and is checked before it is used as an index. The
        // echoed send time must match too, and a repeated reply is kept as a further entry.
        if (reply->sequence >= record.sent_us.size() ||
            static_cast<std::int64_t>(reply->client_send_us) != record.sent_us[reply->sequence]) {
            continue;
        }
        record.replies.push_back(
            {reply->sequence, static_cast<std::int64_t>(reply->server_receive_us), reply->count, received});
    }
}

/// The session's token and port from GET /udp's answer, or why UDP cannot be used.
struct Session {
    wire::Token token{};
    net::ip::udp::endpoint local, remote;
};

// Parsing is told not to throw: broken JSON gives a value that is no object, so token and port
// both stay unset and the last message covers it. A missing port reads as 0, which the range check
// refuses.
std::variant<Session, std::string> session_of(const Answer& answer) {
    if (answer.status == 404) return std::string("the server does not offer UDP (GET /udp answered 404: an older Tachline)");
    if (answer.status == 503) return std::string("the server's UDP socket is not available (GET /udp answered 503)");
    if (answer.status != 200) return "GET /udp answered " + std::to_string(answer.status);
    const auto body = nlohmann::json::parse(answer.body, nullptr, false);
    const auto token = body.is_object() && body.contains(wire::token_key) && body[wire::token_key].is_string()
                           ? wire::token_from_hex(body[wire::token_key].get<std::string>())
                           : std::nullopt;
    const bool has_port = body.is_object() && body.contains(wire::port_key) && body[wire::port_key].is_number_integer();
    const auto port = has_port ? body[wire::port_key].get<std::int64_t>() : 0;
    if (!token || port < 1 || port > 65535) return std::string("GET /udp answered 200 without a token and a port");
    // Local port 0 lets the system choose one, on the address the HTTP request was made from.
    Session session{*token, {answer.local.address(), 0},
                    {answer.remote.address(), static_cast<std::uint16_t>(port)}};
    return session;
}

net::awaitable<void> measure(UdpStream::State& state) {
    auto executor = co_await net::this_coro::executor;
    UdpOutcome& outcome = state.outcome;
    Session session;
    {
        ProbeConnection connection(executor, state.server);
        const std::string target(wire::udp_path);
        const Answer answer = co_await connection.get(target);
        if (answer.ec) {
            outcome.error = connection.describe_failure(answer, target);
            co_return;
        }
        auto asked = session_of(answer);
        if (auto* message = std::get_if<std::string>(&asked)) {
            outcome.error = *message;
            co_return;
        }
        session = std::get<Session>(asked);
    }
    udp_socket socket(executor);
    beast::error_code ec;
    // Each step runs only if those before it succeeded, so ec keeps the first error. Connecting
    // makes the system pass on only datagrams from the server's endpoint.
    socket.open(session.remote.protocol(), ec);
    if (!ec) socket.bind(session.local, ec);
    if (!ec) socket.connect(session.remote, ec);
    if (ec) {
        outcome.error = "cannot open a UDP socket to port " + std::to_string(session.remote.port()) + ": " + ec.message();
        co_return;
    }
    // Started before the first probe, so that no early answer is missed. It borrows the state and
    // the socket, which both live in or beyond this coroutine's frame.
    net::co_spawn(executor, receive(state, socket), net::detached);

    std::vector<std::uint8_t> datagram(state.settings.size);
    wire::Request request{wire::Kind::probe, session.token, 0, 0};
    net::steady_timer timer(executor);
    auto& sent = state.record.sent_us;
    const auto start = clock::now();
    outcome.start_ms = std::chrono::duration<double, std::milli>(start - state.phase_start).count();
    clock::time_point last_send = start;
    // A count of 0 sends until end_sends() or Ctrl+C. At an interval of 20 ms, probe 3 is due 60
    // ms after the start.
    for (std::uint64_t i = 0; state.settings.count == 0 || i < state.settings.count; ++i) {
        // Each send at its own time from the start, so a late wake-up does not shift the rest;
        // the wait looks at the end of the sends every 50 ms.
        const clock::time_point due = start + static_cast<std::int64_t>(i) * state.settings.interval;
        while (clock::now() < due && !state.ending && !stop_requested()) {
            timer.expires_at(std::min(due, clock::now() + 50ms));
            co_await timer.async_wait(use_tuple);
        }
        if (state.ending || stop_requested()) break;
        last_send = clock::now();
        request.sequence = static_cast<std::uint32_t>(i);
        request.client_send_us = static_cast<std::uint64_t>(now_us());
        // Stored at the index equal to the sequence, and before the send, so a reply that arrives
        // during the wait below finds its entry. A failed send keeps its entry as well.
        sent.push_back(static_cast<std::int64_t>(request.client_send_us));
        wire::write_request(request, datagram);
        co_await socket.async_send(net::buffer(datagram), use_tuple);
    }

    // Stragglers: max(1 s, 3 x the median round trip so far).
    std::vector<std::int64_t> rtts;
    for (const udp::Reply& reply : state.record.replies) rtts.push_back(reply.received_us - sent[reply.seq]);
    std::sort(rtts.begin(), rtts.end());
    auto wait = std::chrono::microseconds(1'000'000);
    // A median of 500 ms gives 1.5 s; one of 200 ms gives 600 ms, so the 1 s stays.
    if (!rtts.empty()) wait = std::max(wait, std::chrono::microseconds(3 * rtts[rtts.size() / 2]));
    bool going = co_await sleep_until(timer, last_send + wait);
    // Receiving goes on during the tally requests, so the record notes when the wait for
    // stragglers ended.
    state.record.wait_end_us =
        std::chrono::duration_cast<std::chrono::microseconds>((last_send + wait).time_since_epoch()).count();

    // The server's count of the session, asked until it answers.
    request.kind = wire::Kind::tally;
    // One past the last probe's, so it is no probe's sequence.
    request.sequence = static_cast<std::uint32_t>(sent.size());
    // At most ten requests 100 ms apart, about one second; none after an interruption.
    for (int asked = 0; going && asked < 10 && !state.record.tally; ++asked) {
        request.client_send_us = static_cast<std::uint64_t>(now_us());
        wire::write_request(request, datagram);
        co_await socket.async_send(net::buffer(datagram), use_tuple);
        going = co_await sleep_until(timer, clock::now() + 100ms);
    }
    // Its receive ends aborted, or with the worker's context where a system keeps it pending.
    socket.close(ec);
    if (!going) {
        outcome.interrupted = true;
        outcome.error = "interrupted";
        co_return;
    }
    // A tally alone is enough to go on: it shows that the server was reached even if no probe came
    // back.
    if (state.record.replies.empty() && !state.record.tally) {
        outcome.error = "no answer to " + std::to_string(sent.size()) + " UDP datagrams to port " +
                        std::to_string(session.remote.port()) + " (a firewall, or a server that does not answer UDP)";
        co_return;
    }
    outcome.figures = udp::figures(state.record);
}

/// The stream, then word to finish() that its outcome is there.
net::awaitable<void> run_stream(std::shared_ptr<UdpStream::State> state) {
    // The outcome is complete before the flag is set. The shared_ptr is taken by value, so the
    // coroutine's frame keeps the State alive.
    co_await measure(*state);
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->changed.notify_all();
}

}  // namespace

// The worker's coroutine is made from state_, so state_ must be initialised before worker_.
UdpStream::UdpStream(const Server& server, UdpSettings settings, clock::time_point phase_start)
    : state_(std::make_shared<State>(server, settings, phase_start)),
      worker_(std::make_unique<Worker>(run_stream(state_))) {}

UdpStream::~UdpStream() = default;

// Stops the probes only: the wait for stragglers and the tally still follow, and a sender waiting
// for its next due time notices within about 50 ms.
void UdpStream::end_sends() { state_->ending = true; }

UdpOutcome UdpStream::finish(const std::function<void(double)>& progress) {
    bool done = false;
    // Zero for an unlimited stream, which therefore reports no progress.
    const auto planned = state_->settings.interval * static_cast<std::int64_t>(state_->settings.count);
    auto shown = clock::now();
    {
        std::unique_lock lock(state_->mutex);
        // Ctrl+C does not wait for the token's request: the stream is abandoned with its worker.
        while (!state_->changed.wait_for(lock, 100ms, [&] { return state_->done; }) && !stop_requested()) {
            if (!progress || planned.count() == 0 || clock::now() - shown < 250ms) continue;
            shown = clock::now();
            // The callback runs without the lock, so a slow one cannot hold up the worker when it
            // sets done.
            lock.unlock();
            // Measured from the phase's start and capped, as the stragglers' wait runs past the
            // planned time: 1 s into a planned 4 s gives 0.25.
            progress(std::min(1.0, std::chrono::duration<double>(shown - state_->phase_start) /
                                       std::chrono::duration<double>(planned)));
            lock.lock();
        }
        done = state_->done;
    }
    // The worker goes before the outcome is read. If it was not done, its outcome may be half
    // written, so a fresh one is returned instead.
    worker_.reset();
    if (!done) return UdpOutcome{std::nullopt, "interrupted", 0, true};
    return state_->outcome;
}

// The count is rounded to the nearest whole probe: 10 s at 20 ms gives 500, while 5 ms at 20 ms
// rounds to 0 and is raised to 1.
UdpOutcome run_udp_idle(const Server& server, UdpSettings settings, double seconds,
                        const std::function<void(double)>& progress) {
    // At least one datagram: a count of 0 would send until told to stop.
    settings.count = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(seconds * 1000 / static_cast<double>(settings.interval.count()) + 0.5));
    UdpStream stream(server, settings);
    return stream.finish(progress);
}

}  // namespace tachline::client
