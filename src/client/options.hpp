#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/lookup/server_address.hpp"
#include "client/transfer/network_options.hpp"
#include "protocol/protocol.hpp"

namespace tachline::client {

/// Which measurements a run makes; the latency probes always come first. both: download
/// and upload at the same time; loss: the idle UDP stream alone.
enum class TestKind { all, ping, download, upload, both, loss };

/// A parsed command line.
struct Options {
    std::vector<ServerAddress> servers;
    TestKind test = TestKind::all;
    int streams = protocol::streams;
    double duration_s = protocol::phase_duration_s;
    /// Wait for a connection or an answer, seconds: as long as a latency probe of the page's.
    double timeout_s = protocol::probe_timeout_ms / 1000.0;
    Family family = Family::any;
    bool json = false;
    bool no_report = false;
    /// The test's name in the server's report and results; empty for none.
    std::string label;
    bool quiet = false;
    /// Adds the both-directions phase after the others.
    bool bidirectional = false;
    /// Where to write the SVG plot of the run; empty for none.
    std::string plot_file;
    /// The paced UDP stream: idle for udp_idle_s after the probes (0 for none) and beside
    /// every transfer phase, unless no_udp.
    bool no_udp = false;
    double udp_idle_s = 5;
    int udp_interval_ms = 20;
    int udp_size = 172;

    bool runs_download() const { return test == TestKind::all || test == TestKind::download; }
    bool runs_upload() const { return test == TestKind::all || test == TestKind::upload; }
    bool runs_both() const { return (test == TestKind::both || bidirectional) && test != TestKind::loss; }
    bool runs_udp_idle() const { return !no_udp && udp_idle_s > 0 && test != TestKind::ping; }
    bool runs_udp_loaded() const { return !no_udp; }
};

/// The outcome of parsing: options to run with, or text to print and an exit status
/// (0 for --help and --version, 2 for a usage error).
struct ParseOutcome {
    std::optional<Options> options;
    int exit_status = 0;
    /// Text for standard output and for standard error.
    std::string out, err;
};

/// Seconds written as digits with an optional decimal fraction, within [low, high]; none
/// for any other text ("0x3", "3abc", "-1", "1e2").
std::optional<double> decimal_seconds(std::string_view text, double low, double high);

/// Parses the arguments after the program name.
ParseOutcome parse_options(const std::vector<std::string>& arguments);

}  // namespace tachline::client
