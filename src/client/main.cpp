#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "client/latency.hpp"
#include "client/options.hpp"
#include "client/phase.hpp"
#include "client/progress_line.hpp"
#include "console.hpp"

namespace client = tachline::client;
namespace console = tachline::console;

namespace {

/// Ctrl+C ends the test at once: no report, nothing more printed.
extern "C" void interrupted(int) { std::_Exit(130); }

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

void fail(const std::string& message) { console::err("tachline-client: " + message + "\n"); }

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, interrupted);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const client::ParseOutcome parsed = client::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.out.empty()) console::out(parsed.out);
    if (!parsed.err.empty()) console::err(parsed.err);
    if (!parsed.options) {
        console::flush();
        return parsed.exit_status;
    }
    const client::Options& options = *parsed.options;

    // Every server is probed in turn; the one with the lowest ping is tested.
    std::optional<client::Server> chosen;
    client::RunResult result;
    std::vector<std::string> failures;
    for (const client::ServerAddress& address : options.servers) {
        auto resolved = client::resolve(address);
        if (auto* message = std::get_if<std::string>(&resolved)) {
            failures.push_back(*message);
            continue;
        }
        client::Server& server = std::get<client::Server>(resolved);
        auto latency = client::measure_latency(server);
        if (auto* message = std::get_if<std::string>(&latency)) {
            failures.push_back(*message);
            continue;
        }
        const client::LatencyResult& figures = std::get<client::LatencyResult>(latency);
        if (!result.latency || figures.ping_ms < result.latency->ping_ms) {
            result.latency = figures;
            chosen = std::move(server);
        }
    }
    if (!chosen) {
        for (const std::string& message : failures) fail(message);
        return 1;
    }
    result.server = chosen->address.url();

    client::ProgressLine progress(stderr_is_terminal() && !options.quiet);
    auto transfer = [&](client::Direction direction, std::optional<client::PhaseResult>& slot) {
        slot = client::run_phase(direction, *chosen, options.streams, options.duration_s, progress.callback());
        progress.clear();
        if (slot) return true;
        fail(result.server + ": no data moved in the " + (direction == client::Direction::download ? "download" : "upload") +
             " phase");
        return false;
    };
    if (options.runs_download() && !transfer(client::Direction::download, result.download)) return 1;
    if (options.runs_upload() && !transfer(client::Direction::upload, result.upload)) return 1;

    if (!options.no_report) {
        const auto problem = client::send_report(*chosen, client::report_target(result));
        result.report_sent = !problem;
        if (problem) fail("warning: the result report was not taken: " + *problem);
    }
    console::out(options.json ? client::json_text(result) : client::human_text(result));
    console::flush();
    return 0;
}
