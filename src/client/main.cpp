/*
 * Takes the client from its command line to its exit status: it pings the servers, picks one, runs
 * the chosen test phases against it and sends a report unless told not to. A single RunResult is
 * filled along the way. Once the options are parsed, every return goes through finish, which
 * prints whatever the result holds by then; early ends pass through the stop lambda first, which
 * records the phase and the error. Ctrl+C is noticed by asking interrupt_requested between steps,
 * so figures of finished phases survive it.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/interrupt.hpp"
#include "client/options.hpp"
#include "client/output/result_text.hpp"
#include "client/output/run_plot.hpp"
#include "client/progress_line.hpp"
#include "client/terminal.hpp"
#include "client/transfer/connection.hpp"
#include "client/transfer/latency.hpp"
#include "client/transfer/phase.hpp"
#include "client/transfer/result_request.hpp"
#include "common/console.hpp"
#include "common/os_error.hpp"

namespace client = tachline::client;
namespace console = tachline::console;

namespace {

void fail(const std::string& message) { console::err("tachline-client: " + message + "\n"); }

/// The file --plot writes, opened before the test so that a path that cannot be written
/// fails at once rather than after it.
class PlotFile {
public:
    /// None when it opened, else why not.
    std::optional<std::string> open(const std::string& path) {
        path_ = path;
        // Truncates an existing file at once. Binary mode keeps line ends as they are on Windows.
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) return problem(errno);
        return std::nullopt;
    }
    /// Writes the document and closes the file; none when it was written, else why not.
    std::optional<std::string> write(const std::string& svg) {
        // No file is open without --plot, or when open failed; that failure is already in the
        // result's error, so it is not reported twice.
        if (!file_) return std::nullopt;
        // Cleared first because a short write need not set errno; a zero left here makes problem
        // say "write failed".
        errno = 0;
        const bool written = std::fwrite(svg.data(), 1, svg.size(), file_) == svg.size();
        // Saved before fclose, which may change errno.
        const int write_error = errno;
        // Closing flushes the buffered rest, so a full disk may show only here. The file must be
        // closed even after a failed write.
        const bool closed = std::fclose(file_) == 0;
        const int close_error = errno;
        // Keeps the destructor from closing the file a second time.
        file_ = nullptr;
        if (!written || !closed) return problem(!written ? write_error : close_error);
        return std::nullopt;
    }
    ~PlotFile() {
        if (file_) std::fclose(file_);
    }

private:
    std::string problem(int error) const {
        // errno values are the C library's own, which are not the system's error codes on
        // every platform: the C library names them.
        const std::string cause =
            error ? std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")" : "write failed";
        return "cannot write the plot to " + path_ + ": " + cause;
    }
    std::string path_;
    std::FILE* file_ = nullptr;
};

/// Prints what the run found out (all of it, or what finished before the error) and the
/// error; the exit status.
int finish(const client::Options& options, const client::RunResult& result, const std::vector<std::string>& messages,
           PlotFile& plot) {
    // The plot is written first, but its problem is held back until the figures and the run's
    // error are printed. The document is built without --plot too, and write then drops it.
    const auto plot_problem = plot.write(client::plot::plot_svg(client::run_plot(result)));
    console::out(options.json ? client::json_text(result)
                              : client::human_text(result, static_cast<std::size_t>(client::output_width())));
    console::flush();
    int status = 0;
    if (result.error) {
        // This text is the mark that the stop lambda in main sets; the two must stay the same.
        const bool interrupted = result.error->message == "interrupted";
        if (interrupted) {
            fail("interrupted in the " + result.error->phase + " phase");
        } else {
            for (const std::string& message : messages) fail(message);
        }
        // 130 is the shell's convention for an end by Ctrl+C: 128 plus signal number 2.
        status = interrupted ? 130 : 1;
    }
    if (plot_problem) {
        fail(*plot_problem);
        // A plot problem turns success into 1 but leaves 130 from an interrupt alone.
        if (status == 0) status = 1;
    }
    // Lost output outweighs the rest: the status becomes 1 even after an interrupt.
    if (const int error = console::out_error()) {
        fail("cannot write to standard output: " + tachline::os_error_text(error));
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    client::catch_interrupts();
    const client::ParseOutcome parsed = client::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.out.empty()) console::out(parsed.out);
    if (!parsed.err.empty()) console::err(parsed.err);
    // Without options the run ends here, with the parser's text already printed and its status
    // passed on.
    if (!parsed.options) {
        console::flush();
        return parsed.exit_status;
    }
    const client::Options& options = *parsed.options;
    client::RunResult result;
    // Before any other thread runs: the local time is worked out in the C library's one place.
    result.started = client::wall_time_now();
    result.duration_s = options.duration_s;
    // The names go in the order the phases run below, and are set before anything can fail, so
    // that a run cut short still tells what was planned.
    for (const auto& [runs, name] : {std::pair{options.runs_download(), "download"}, std::pair{options.runs_upload(), "upload"},
                                     std::pair{options.runs_both(), "both"}}) {
        if (runs) result.planned.emplace_back(name);
    }
    PlotFile plot;
    // Ends the run early. The result gets the messages as one text, "a; b", while finish prints
    // them one to a line. Once Ctrl+C was pressed, "interrupted" replaces them, because the
    // failure may be no more than its effect.
    auto stop = [&](const char* phase, const std::vector<std::string>& messages) {
        std::string joined;
        for (const std::string& m : messages) joined.append(joined.empty() ? "" : "; ").append(m);
        result.error = client::RunError{phase, client::interrupt_requested() ? "interrupted" : joined};
        return finish(options, result, messages, plot);
    };
    if (!options.plot_file.empty()) {
        if (auto problem = plot.open(options.plot_file)) return stop("plot", {*problem});
    }

    // Every server is probed in turn; the one with the lowest ping is tested.
    std::optional<client::Server> chosen;
    std::optional<client::LatencyResult> best;
    std::vector<std::string> failures;
    for (const client::ServerAddress& address : options.servers) {
        // Rounded to the nearest millisecond: 1.2346 s gives 1234.6, plus 0.5 is 1235.1, cut to
        // 1235.
        const std::chrono::milliseconds timeout(static_cast<long long>(options.timeout_s * 1000 + 0.5));
        // The deadline is counted afresh for each server, so a slow one takes no time from the
        // next.
        auto resolved = client::resolve(address, options.family, std::chrono::steady_clock::now() + timeout);
        // Asked before the outcome is read, so that a lookup cut off by Ctrl+C is not listed as a
        // server's failure.
        if (client::interrupt_requested()) return stop("ping", {});
        if (auto* message = std::get_if<std::string>(&resolved)) {
            failures.push_back(*message);
            continue;
        }
        client::Server& server = std::get<client::Server>(resolved);
        server.timeout = timeout;
        auto latency = client::measure_latency(server);
        if (client::interrupt_requested()) return stop("ping", {});
        if (auto* message = std::get_if<std::string>(&latency)) {
            failures.push_back(*message);
            continue;
        }
        const client::LatencyResult& figures = std::get<client::LatencyResult>(latency);
        // Asked for port 3000 and answered on 3002, the note names 3000 to 3001 as the ports where
        // nothing listens.
        if (server.address.port != address.port && !options.quiet && !options.json) {
            console::err("tachline-client: nothing listens on " + client::ports_text(address.port, server.address.port - 1) +
                         " of " + address.host + "; the server answered on port " + std::to_string(server.address.port) + ": " +
                         server.address.url() + "\n");
        }
        // Strictly lower, so on a tie the server named first stays. The move comes last because it
        // empties server, which the note above still reads.
        if (!best || figures.ping_ms < best->ping_ms) {
            best = figures;
            chosen = std::move(server);
        }
    }
    // One answering server is enough; the failures collected are printed only when none did.
    if (!chosen) return stop("ping", failures);
    result.server = chosen->address.url();
    result.latency = best;

    const client::UdpSettings udp{std::chrono::milliseconds(options.udp_interval_ms), static_cast<std::size_t>(options.udp_size)};
    const auto loaded_udp = options.runs_udp_loaded() ? std::optional(udp) : std::nullopt;
    client::ProgressLine progress(client::stderr_is_terminal() && !options.quiet);
    // A server without UDP is no failure: the figures are none, with the reason beside them.
    if (options.runs_udp_idle()) {
        // Stored before the interrupt check, so that figures cut short still reach finish.
        result.udp_idle = client::run_udp_idle(*chosen, udp, options.udp_idle_s, progress.udp_callback());
        progress.clear();
        if (result.udp_idle->interrupted || client::interrupt_requested()) return stop("udp", {});
    }

    // Runs one single-direction phase. On failure the slot stays empty and the message is
    // returned; on success the slot is filled and none is returned.
    auto transfer = [&](client::Direction direction, std::optional<client::PhaseResult>& slot) -> std::optional<std::string> {
        auto outcome = client::run_phase(direction, *chosen, options.streams, options.duration_s, client::phase_limits(),
                                         progress.callback(), loaded_udp);
        // Cleared on success and failure alike, before anything else is printed.
        progress.clear();
        if (auto* message = std::get_if<std::string>(&outcome)) return *message;
        slot = std::get<client::PhaseResult>(outcome);
        return std::nullopt;
    };
    if (options.runs_download()) {
        if (auto message = transfer(client::Direction::download, result.download)) return stop("download", {*message});
    }
    if (options.runs_upload()) {
        if (auto message = transfer(client::Direction::upload, result.upload)) return stop("upload", {*message});
    }
    if (options.runs_both()) {
        // Not run through the transfer lambda, as its outcome is a BothResult rather than a
        // PhaseResult.
        auto outcome = client::run_both(*chosen, options.streams, options.duration_s, client::phase_limits(), progress.callback(),
                                        loaded_udp);
        progress.clear();
        if (auto* message = std::get_if<std::string>(&outcome)) return stop("both", {*message});
        result.both = std::move(std::get<client::BothResult>(outcome));
    }

    if (!options.no_report) {
        const auto problem = client::send_result_request(*chosen, client::result_request_target(result, options.label, client::run_test_id()));
        // The request returns a problem or none, so none means the report was taken.
        result.report_sent = !problem;
        if (client::interrupt_requested()) {
            // Every phase finished and keeps its figures; the report may not have gone.
            result.report_sent = false;
            return stop("report", {});
        }
        if (problem) {
            // Only a warning: the result's error stays unset, so a refused report does not change
            // the exit status.
            fail("warning: the result report was not taken: " + *problem);
        }
    }
    return finish(options, result, {}, plot);
}
