#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/meter/udp_figures.hpp"
#include "client/transfer/connection.hpp"
#include "client/transfer/worker.hpp"

namespace tachline::client {

/// How the paced UDP stream sends: one datagram of size bytes every interval.
struct UdpSettings {
    std::chrono::milliseconds interval{20};
    std::size_t size = 172;
    /// Datagrams to send before the stream ends by itself; 0 for until end_sends.
    std::uint64_t count = 0;
};

using UdpOutcome = udp::Outcome;

/// One paced UDP stream beside a phase, on a worker thread of its own as every TCP stream has,
/// so that neither the streams' completions nor the phase's ticks delay a send: it asks
/// GET /udp for a token, then sends on a connected socket at start + i * interval (no drift).
class UdpStream {
public:
    /// Starts the stream at once; phase_start is the clock its start_ms is measured from.
    UdpStream(const Server& server, UdpSettings settings,
              std::chrono::steady_clock::time_point phase_start = std::chrono::steady_clock::now());
    ~UdpStream();
    UdpStream(const UdpStream&) = delete;
    UdpStream& operator=(const UdpStream&) = delete;

    /// No datagram is sent after this; returns at once.
    void end_sends();
    /// Once the sends have ended (by end_sends or the count), waits for the stragglers
    /// (max(1 s, 3 x the median round trip)), asks the server's count (a tally every 100 ms,
    /// at most 10) and gives the figures. progress, when given, is called about four times
    /// a second with the share of the sends' time gone (of the count's, when there is one).
    UdpOutcome finish(const std::function<void(double)>& progress = {});

    struct State;

private:
    std::shared_ptr<State> state_;
    /// Its thread; a stream not finished is abandoned with it.
    std::unique_ptr<Worker> worker_;
};

/// The idle UDP phase: one stream for seconds, then its figures.
UdpOutcome run_udp_idle(const Server& server, UdpSettings settings, double seconds,
                        const std::function<void(double)>& progress = {});

}  // namespace tachline::client
