#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "client/options.hpp"
#include "common/figures.hpp"
#include "harness/client_process.hpp"
#include "harness/fake_server.hpp"
#include "harness/series_check.hpp"
#include "harness/server_fixture.hpp"
#include "harness/xml_fault.hpp"
#include "protocol/protocol.hpp"

namespace tachline::testing {
namespace {

using json = nlohmann::json;

/// The server's report box for one result, as it prints a byte count.
std::string gigabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f GB", static_cast<double>(bytes) / 1073741824.0);
    return text;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

/// How the system words a refused connection: TACHLINE_REFUSED_TEXT, else the Linux text.
std::string refused_text() {
    const char* text = std::getenv("TACHLINE_REFUSED_TEXT");
    return text && *text ? text : "Connection refused (os error 111)";
}

/// The bytes a phase's series stands for in all (see phase_tick_bytes).
double series_bytes(const json& series, double k, double duration_s, std::uint64_t phase_bytes) {
    double sum = 0;
    for (double b : phase_tick_bytes(series, k, duration_s, phase_bytes)) sum += b;
    return sum;
}

/// A series as every phase has it: a tick every 100 ms or so from the phase start to its end.
void expect_series(const json& series, double seconds, const std::string& name) {
    ASSERT_TRUE(series.is_array()) << name;
    ASSERT_GE(series.size(), static_cast<std::size_t>(seconds * 10 * 0.8)) << name;
    EXPECT_LE(series.size(), static_cast<std::size_t>(seconds * 10) + 1) << name;
    double previous = 0;
    for (const json& point : series) {
        EXPECT_GT(point["t"].get<double>(), previous) << name;
        previous = point["t"].get<double>();
        EXPECT_GE(point["mbps"].get<double>(), 0) << name;
    }
    EXPECT_NEAR(series.back()["t"].get<double>(), seconds, 0.001) << name << ": the last tick ends the phase";
}

class ClientRun : public ServerSuite {
protected:
    /// Everything the server has printed, once it has been quiet for a moment.
    std::string settled_output() {
        server_->drain_output(300ms);
        return server_->out();
    }
    /// Waits for one more report box than the output before held; returns the new part.
    std::string next_report(const std::string& before) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (occurrences(server_->out(), "╚") <= occurrences(before, "╚") && std::chrono::steady_clock::now() < deadline) {
            server_->drain_output(100ms);
        }
        return server_->out().substr(before.size());
    }
};

/// Whether the report's ROW shows the JSON's VALUE in ms. The client sends its figures rounded
/// from the measured values and the JSON holds them to the microsecond, so the row reads the
/// JSON's value by the figure rule or, where that microsecond sits on a rounding boundary,
/// the step next to it.
/// Whether the report's received row, the server's own count of the run's uploads, is near what
/// the client counted as written: the two differ by what was in flight when the phase ended.
bool received_agrees(const std::string& report, std::uint64_t client_bytes) {
    const std::string row = "║ 本次接收:   ";
    const std::size_t at = report.find(row);
    if (at == std::string::npos) return false;
    const double gb = std::stod(report.substr(at + row.size()));
    const double counted = static_cast<double>(client_bytes) / (1024.0 * 1024 * 1024);
    return gb >= counted * 0.8 - 0.001 && gb <= counted * 1.2 + 0.001;
}

bool row_agrees(const std::string& report, const std::string& row, const json& value) {
    const std::size_t at = report.find("║ " + row);
    if (at == std::string::npos) return false;
    const std::size_t number = at + std::string("║ ").size() + row.size();
    const double shown = std::stod(report.substr(number));
    const double measured = value.get<double>();
    const double step = measured < 1 ? 0.01 : measured < 100 ? 0.1 : 1;
    return std::abs(shown - measured) <= step / 2 + 0.001 && report.compare(report.find(' ', number), 3, " ms") == 0;
}

TEST_F(ClientRun, FullRunInJsonAgreesWithItselfAndWithTheServersReport) {
    const std::string before = settled_output();
    const auto run = run_client({"--duration", "2", "--json", "127.0.0.1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "nothing on standard error when it is not a terminal";
    const json j = json::parse(run.out);
    EXPECT_EQ(j["client"], client::user_agent());
    EXPECT_EQ(j["duration_s"], 2.0);
    const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LT(now - j["time"]["epoch_s"].get<double>(), 30) << "when the test started";
    EXPECT_GT(now - j["time"]["epoch_s"].get<double>(), 3.5) << "when the test started, before two phases of 2 s";
    EXPECT_TRUE(std::regex_match(j["time"]["iso8601"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
        << j["time"];
    // Every figure to the microsecond at most, in ms or in s: no float remainders.
    EXPECT_FALSE(std::regex_search(run.out, std::regex(R"([0-9]\.[0-9]{7})"))) << run.out;
    EXPECT_EQ(j["server"], "http://127.0.0.1:3000/");
    EXPECT_GT(j["ping_ms"].get<double>(), 0);
    EXPECT_GE(j["jitter_ms"].get<double>(), 0);
    EXPECT_EQ(j["report_sent"], true);
    // The idle UDP stream by default: 5 s of a datagram every 20 ms.
    ASSERT_TRUE(j["udp_idle"].is_object()) << j["udp_error"];
    EXPECT_EQ(j["udp_idle"]["sent"], 250);
    EXPECT_EQ(j["udp_idle"]["loss_up_pct"], 0);
    EXPECT_EQ(j["udp_idle"]["loss_down_pct"], 0);
    for (const char* name : {"download", "upload"}) {
        const json& phase = j[name];
        ASSERT_TRUE(phase.is_object()) << name;
        // A UDP stream beside the phase for its time, less the token's request.
        ASSERT_TRUE(phase["udp"].is_object()) << name << ": " << phase["udp_error"];
        EXPECT_TRUE(phase["udp_error"].is_null()) << name;
        EXPECT_NEAR(phase["udp"]["sent"].get<double>(), phase["seconds"].get<double>() * 50, 10) << name;
        EXPECT_TRUE(phase["udp"]["rtt_ms"].is_object()) << name;
        const auto bytes = phase["bytes"].get<std::uint64_t>();
        const double seconds = phase["seconds"].get<double>();
        EXPECT_GT(bytes, 31457280u) << name << ": more than one whole body in 2 s on loopback";
        EXPECT_GE(seconds, 2.0) << name;
        EXPECT_LT(seconds, 4.0) << name;
        EXPECT_NEAR(phase["goodput_mbps"].get<double>(), bytes * 8 / seconds / 1e6, 0.005 + 1e-6) << name << ": to 0.01 Mbit/s";
        EXPECT_GT(phase["mbps"].get<double>(), 0) << name;
        EXPECT_EQ(phase["streams"], 6) << name;
        const json& loaded = phase["loaded_latency_ms"];
        EXPECT_GE(loaded["samples"].get<int>(), 2) << name << ": a probe every 250 ms or so";
        EXPECT_EQ(loaded["timeouts"], 0) << name;
        EXPECT_LE(loaded["median"].get<double>(), loaded["p90"].get<double>()) << name;
        ASSERT_EQ(loaded["probes"].size(), loaded["samples"].get<std::size_t>()) << name << ": none timed out";
        std::vector<double> round_trips;
        for (const json& probe : loaded["probes"]) {
            EXPECT_GT(probe["ms"].get<double>(), 0) << name;
            EXPECT_LE(probe["t"].get<double>(), seconds + 0.001) << name << ": sent within the phase";
            round_trips.push_back(probe["ms"].get<double>());
        }
        // The probes give back their own median.
        std::sort(round_trips.begin(), round_trips.end());
        const std::size_t n = round_trips.size();
        if (n > 0) {
            const double median = n % 2 ? round_trips[n / 2] : (round_trips[n / 2 - 1] + round_trips[n / 2]) / 2;
            EXPECT_NEAR(loaded["median"].get<double>(), median, 1e-9) << name;
        }
        expect_series(phase["series"], seconds, name);
        EXPECT_GT(phase["responsiveness_rpm"].get<double>(), 0) << name;
        EXPECT_TRUE(phase["responsiveness_rpm"].is_number_integer()) << name;
        EXPECT_TRUE(phase["grade"].is_string()) << name;
    }
    EXPECT_TRUE(j["both"].is_null());
    EXPECT_TRUE(j["grade"].is_string());
    EXPECT_EQ(j["grade_summary"]["phases"], json::parse(R"(["download", "upload"])"));
    EXPECT_EQ(j["grade_summary"]["complete"], true);
    const std::string report = next_report(before);
    EXPECT_NE(report.find(client::user_agent()), std::string::npos) << report;
    EXPECT_NE(report.find(gigabytes(j["download"]["bytes"].get<std::uint64_t>())), std::string::npos) << report;
    EXPECT_TRUE(received_agrees(report, j["upload"]["bytes"].get<std::uint64_t>())) << report << j["upload"]["bytes"];
    char speed[32];
    std::snprintf(speed, sizeof speed, "%.2f Mbps", j["download"]["mbps"].get<double>());
    EXPECT_NE(report.find(speed), std::string::npos) << report;
    // The figures beyond the five, each in its row as the client writes it; no both-directions mark.
    EXPECT_TRUE(row_agrees(report, "抖动:       ", j["jitter_ms"])) << report;
    EXPECT_TRUE(row_agrees(report, "下载时延迟: ", j["download"]["loaded_latency_ms"]["median"])) << report;
    EXPECT_TRUE(row_agrees(report, "上传时延迟: ", j["upload"]["loaded_latency_ms"]["median"])) << report;
    EXPECT_NE(report.find("║ 延迟评级:   " + j["grade"].get<std::string>() + " ("), std::string::npos) << report;
    EXPECT_NE(report.find(" RPM)"), std::string::npos) << report;
    EXPECT_EQ(report.find("双向同测"), std::string::npos) << report;
}

TEST_F(ClientRun, BidirectionalAddsBothDirectionsAtOnceAndEverySeriesAddsUpToItsBytes) {
    const double duration = 2.5;
    const auto run = run_client({"--bidirectional", "--duration", "2.5", "--udp-idle", "0", "--json", "--no-report", "127.0.0.1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json j = json::parse(run.out);
    ASSERT_TRUE(j["both"].is_object()) << run.out;
    const json& both = j["both"];
    const struct {
        std::string name;
        const json& phase;
        double k;
    } legs[] = {{"download", j["download"], 0.01},
                {"upload", j["upload"], 0.1},
                {"both download", both["download"], 0.01},
                {"both upload", both["upload"], 0.1}};
    for (const auto& leg : legs) {
        const auto bytes = leg.phase["bytes"].get<std::uint64_t>();
        const double seconds = leg.phase["seconds"].get<double>();
        EXPECT_GT(bytes, 31457280u) << leg.name;
        EXPECT_GE(seconds, duration) << leg.name;
        EXPECT_EQ(leg.phase["streams"], 6) << leg.name;
        EXPECT_NEAR(leg.phase["goodput_mbps"].get<double>(), bytes * 8 / seconds / 1e6, 0.005 + 1e-6) << leg.name;
        expect_series(leg.phase["series"], seconds, leg.name);
        const double from_series = series_bytes(leg.phase["series"], leg.k, duration, bytes);
        EXPECT_NEAR(from_series, static_cast<double>(bytes), bytes * 0.01) << leg.name;
    }
    EXPECT_GE(both["loaded_latency_ms"]["samples"].get<int>(), 2);
    EXPECT_EQ(both["loaded_latency_ms"]["probes"].size(), both["loaded_latency_ms"]["samples"].get<std::size_t>());
    EXPECT_GT(both["responsiveness_rpm"].get<double>(), 0);
    EXPECT_TRUE(both["grade"].is_string());
}

TEST_F(ClientRun, BothAloneMeasuresBothDirectionsAndReportsThem) {
    const std::string before = settled_output();
    const auto run = run_client({"--test", "both", "--duration", "1", "--udp-idle", "0", "--json", "127.0.0.1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json j = json::parse(run.out);
    EXPECT_TRUE(j["download"].is_null());
    EXPECT_TRUE(j["upload"].is_null());
    ASSERT_TRUE(j["both"].is_object());
    const std::string report = next_report(before);
    EXPECT_NE(report.find(gigabytes(j["both"]["download"]["bytes"].get<std::uint64_t>())), std::string::npos) << report;
    EXPECT_TRUE(received_agrees(report, j["both"]["upload"]["bytes"].get<std::uint64_t>())) << report << j["both"]["upload"]["bytes"];
    EXPECT_NE(report.find("║ 双向同测:   是"), std::string::npos) << report;
    EXPECT_TRUE(row_agrees(report, "下载时延迟: ", j["both"]["loaded_latency_ms"]["median"])) << report;
    EXPECT_TRUE(row_agrees(report, "上传时延迟: ", j["both"]["loaded_latency_ms"]["median"])) << report;
}

TEST_F(ClientRun, PlotWritesAnSvgOfEveryPhase) {
    const std::string file = ::testing::TempDir() + "client-plot-" + std::to_string(::getpid()) + ".svg";
    std::remove(file.c_str());
    const auto run = run_client({"--test", "both", "--duration", "1", "--udp-idle", "0", "--no-report", "--plot", file, "127.0.0.1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::ifstream in(file);
    const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(xml_fault(svg), "") << svg.substr(0, 400);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("http://127.0.0.1:3000/"), std::string::npos);
    EXPECT_NE(svg.find("Both directions"), std::string::npos);
    EXPECT_EQ(occurrences(svg, "class=\"speed-line\""), 2u) << "download and upload at once";
    EXPECT_EQ(occurrences(svg, "class=\"jitter\""), 2u) << "the UDP stream's jitter up and down";
    // The human form ends the loaded-latency line with the RPM and the grade.
    EXPECT_NE(run.out.find(" RPM, grade "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nGrade     "), std::string::npos) << run.out;
    std::remove(file.c_str());
}

TEST_F(ClientRun, APlotThatCannotBeWrittenFailsBeforeTheTest) {
    const std::string before = settled_output();
    const std::string file = ::testing::TempDir() + "no-such-folder-" + std::to_string(::getpid()) + "/run.svg";
    const auto start = std::chrono::steady_clock::now();
    const auto run = run_client({"--duration", "20", "--json", "--plot", file, "127.0.0.1"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "no phase ran";
    EXPECT_EQ(run.status, 1);
    // Windows words the cause in its C library's terms.
    const std::string starts = "tachline-client: cannot write the plot to " + file + ": ";
    if (client_under_wine()) {
        EXPECT_EQ(run.err.rfind(starts, 0), 0u) << run.err;
    } else {
        EXPECT_EQ(run.err, starts + "No such file or directory (os error 2)\n");
    }
    const json j = json::parse(run.out);
    EXPECT_EQ(j["error"]["phase"], "plot");
    EXPECT_TRUE(j["ping_ms"].is_null());
    server_->drain_output(1s);
    EXPECT_EQ(server_->out(), before) << "no report";
}

TEST_F(ClientRun, PingOnlyReportsZerosAndHumanFormIsAligned) {
    const std::string before = settled_output();
    const auto run = run_client({"--test", "ping", "127.0.0.1:3000"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("Server    http://127.0.0.1:3000/\nPing      ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(" ms  (jitter "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Download"), std::string::npos) << run.out;
    const std::string report = next_report(before);
    // Both speeds are "0", and both of this test's byte counts 0.
    EXPECT_EQ(occurrences(report, " 0 Mbps"), 2u) << report;
    EXPECT_EQ(occurrences(report, " 0.000 GB"), 2u) << report;
}

TEST_F(ClientRun, NoReportMakesTheServerPrintNothing) {
    const std::string before = settled_output();
    const auto run = run_client({"--test", "download", "--duration", "1", "--udp-idle", "0", "--no-report", "--json", "127.0.0.1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json j = json::parse(run.out);
    EXPECT_EQ(j["report_sent"], false);
    EXPECT_TRUE(j["upload"].is_null());
    EXPECT_TRUE(j["download"].is_object());
    server_->drain_output(1s);
    EXPECT_EQ(server_->out(), before);
}

TEST_F(ClientRun, TheServerWithTheLowestPingIsTestedAndTheDeadOneIsQuiet) {
    const auto run = run_client({"--test", "ping", "--json", "--no-report", "127.0.0.1:3999", "localhost"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const json j = json::parse(run.out);
    EXPECT_EQ(j["server"], "http://localhost:3000/");
}

TEST_F(ClientRun, CtrlCPrintsWhatFinishedExitsWith130AndSendsNoReport) {
    if (client_under_wine()) GTEST_SKIP() << "Wine does not turn SIGINT into a console event";
    for (const bool as_json : {false, true}) {
        const std::string before = settled_output();
        const auto start = std::chrono::steady_clock::now();
        // No idle UDP stream: the signal comes in the download.
        std::vector<std::string> arguments{"--duration", "20", "--udp-idle", "0", "127.0.0.1"};
        if (as_json) arguments.push_back("--json");
        const auto run = run_client(arguments, 60s, 1500ms, [](pid_t pid) { ::kill(pid, SIGINT); });
        EXPECT_EQ(run.status, 130);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(run.err, "tachline-client: interrupted in the download phase\n");
        if (as_json) {
            const json j = json::parse(run.out);
            EXPECT_TRUE(j["ping_ms"].is_number()) << run.out;
            EXPECT_TRUE(j["download"].is_null()) << run.out;
            EXPECT_TRUE(j["upload"].is_null()) << run.out;
            EXPECT_EQ(j["report_sent"], false);
            EXPECT_EQ(j["error"], json::parse(R"({"phase": "download", "message": "interrupted"})"));
        } else {
            EXPECT_EQ(run.out.rfind("Server    http://127.0.0.1:3000/\nPing      ", 0), 0u) << run.out;
            EXPECT_EQ(run.out.find("Download"), std::string::npos) << run.out;
        }
        server_->drain_output(1s);
        EXPECT_EQ(server_->out(), before);
    }
}

TEST_F(ClientRun, CtrlCInTheUploadGradesTheDownloadOnlyAndSaysSo) {
    if (client_under_wine()) GTEST_SKIP() << "Wine does not turn SIGINT into a console event";
    // Two seconds of download and its UDP stream's second of stragglers, then the upload:
    // four seconds in is well inside it.
    const auto run = run_client({"--duration", "2", "--udp-idle", "0", "--json", "127.0.0.1"}, 60s, 4000ms,
                                [](pid_t pid) { ::kill(pid, SIGINT); });
    EXPECT_EQ(run.status, 130);
    ASSERT_EQ(run.err, "tachline-client: interrupted in the upload phase\n");
    const json j = json::parse(run.out);
    EXPECT_TRUE(j["download"].is_object()) << run.out;
    EXPECT_TRUE(j["upload"].is_null()) << run.out;
    EXPECT_TRUE(j["grade"].is_null()) << "no test grade without the upload's";
    EXPECT_EQ(j["grade_summary"]["grade"], j["download"]["grade"]);
    EXPECT_EQ(j["grade_summary"]["phases"], json::parse(R"(["download"])"));
    EXPECT_EQ(j["grade_summary"]["complete"], false);
    EXPECT_EQ(j["grade_summary"]["quoted_phase"], "download");
}

TEST_F(ClientRun, ProgressIsDrawnOnATerminalOnlyWithoutQuiet) {
    if (client_under_wine()) GTEST_SKIP() << "the Wine console is no terminal of this process";
    std::string command;
    for (const std::string& word : client_command()) command.append(word).append(" ");
    command += "--test download --duration 1 --udp-idle 0 --no-report 127.0.0.1";
    const std::string file = ::testing::TempDir() + "client-terminal-" + std::to_string(::getpid()) + ".txt";
    for (const bool quiet : {false, true}) {
        // script gives the client a terminal as its standard output and error.
        ASSERT_EQ(run_command("script -qefc '" + command + (quiet ? " --quiet" : "") + "' /dev/null > " + file), 0);
        std::ifstream in(file);
        const std::string screen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(screen.find("\rDownload [") != std::string::npos, !quiet) << screen;
        EXPECT_NE(screen.find("Download  "), std::string::npos) << screen;
    }
    std::remove(file.c_str());
}

/// The client running `test` in a tmux window of the given width, made narrower_to columns a
/// second in when that is set; the screen when it has finished, wrapped rows joined (what
/// scrolled out of the window is the terminal's history, beyond any program's reach).
std::string screen_after_run_in_tmux(int width, int narrower_to, const std::string& test,
                                     std::vector<std::string>& progress_seen, std::size_t& widest_while_running) {
    // A line above the progress line: a window made narrower keeps the cursor's row, so the
    // wrapped line's first row is on the screen, where the client must erase it.
    std::string command = "echo STARTED; ";
    for (const std::string& word : client_command()) command.append(word).append(" ");
    command += "--test " + test + " -t 2 --udp-idle 0 --no-report 127.0.0.1; echo FINISHED; sleep 60";
    // A server of its own for each window: a server being killed cannot take the next one.
    const std::string tmux = "tmux -L tachline-client-test-" + std::to_string(::getpid()) + "-" + std::to_string(width) + "-" +
                             std::to_string(narrower_to) + "-" + test + " -f /dev/null ";
    const std::string file = ::testing::TempDir() + "client-tmux-" + std::to_string(::getpid()) + ".txt";
    EXPECT_EQ(run_command(tmux + "new-session -d -x " + std::to_string(width) + " -y 40 \"" + command + "\""), 0);
    const auto start = std::chrono::steady_clock::now();
    bool resized = narrower_to == 0;
    auto redrawn = start;
    std::string screen;
    while (std::chrono::steady_clock::now() - start < 30s) {
        if (!resized && std::chrono::steady_clock::now() - start >= 1s) {
            EXPECT_EQ(run_command(tmux + "resize-window -x " + std::to_string(narrower_to)), 0);
            resized = true;
            // The line is drawn four times a second: by then at the new width.
            redrawn = std::chrono::steady_clock::now() + 500ms;
        }
        run_command(tmux + "capture-pane -p -J > " + file);
        std::ifstream in(file);
        screen.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (screen.find("FINISHED") != std::string::npos) break;
        std::istringstream lines(screen);
        for (std::string line; std::getline(lines, line);) {
            const bool progress =
                line.rfind("Download [", 0) == 0 || line.rfind("Upload   [", 0) == 0 || line.rfind("Both     [", 0) == 0;
            if (progress) progress_seen.push_back(line);
            if (progress && resized && std::chrono::steady_clock::now() >= redrawn) {
                widest_while_running = std::max(widest_while_running, line.size());
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    run_command(tmux + "kill-server");
    return screen;
}

TEST_F(ClientRun, TheProgressLineFitsTheTerminalAndLeavesNothingBehind) {
    if (client_under_wine()) GTEST_SKIP() << "the Wine console is no terminal of this process";
    // The progress line of each phase, and the result's lines that start with a phase's name.
    const struct {
        int width, narrower_to;
        std::string test;
        std::regex progress;
        std::size_t download_lines;
    } cases[] = {
        {60, 0, "all", std::regex(R"(^(Download|Upload  ) \[[#.]+\] \d+\.\d\d Mbps)"), 1},
        {100, 60, "all", std::regex(R"(^(Download|Upload  ) \[[#.]+\] \d+\.\d\d Mbps)"), 1},
        // Both directions at once: both live speeds, in the same width.
        {60, 0, "both", std::regex(R"(^Both     \[[#.]+\] down \d+\.\d\d up \d+\.\d\d Mbps)"), 0},
        {100, 60, "both", std::regex(R"(^Both     \[[#.]+\] down \d+\.\d\d up \d+\.\d\d Mbps)"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.test + " at " + std::to_string(c.width) + " columns");
        std::vector<std::string> progress_seen;
        std::size_t widest = 0;
        const std::string screen = screen_after_run_in_tmux(c.width, c.narrower_to, c.test, progress_seen, widest);
        const int columns = c.narrower_to ? c.narrower_to : c.width;
        EXPECT_FALSE(progress_seen.empty()) << screen;
        for (const std::string& line : progress_seen) EXPECT_TRUE(std::regex_search(line, c.progress)) << line;
        // Joined rows longer than the window would be a line that wrapped.
        EXPECT_LT(widest, static_cast<std::size_t>(columns)) << screen;
        EXPECT_NE(screen.find("FINISHED"), std::string::npos) << screen;
        // Only the result and the shell's line remain: no progress line or piece of one. The
        // result fits the window too: rows are joined, so a line that wrapped is longer.
        std::istringstream lines(screen);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            EXPECT_LT(line.size(), static_cast<std::size_t>(columns)) << line << "\n" << screen;
            bool known = false;
            for (const char* start :
                 {"STARTED", "Server    ", "Ping      ", "Idle      ", "Download  ", "Upload    ", "Both      ", "          ",
                  "Grade     ", "FINISHED"}) {
                known = known || line.rfind(start, 0) == 0;
            }
            EXPECT_TRUE(known && line.find('[') == std::string::npos) << "a stale progress line: " << line << "\n" << screen;
        }
        EXPECT_EQ(occurrences(screen, " Mbps  (goodput "), 2u) << screen;
        EXPECT_EQ(occurrences(screen, "\nDownload  "), c.download_lines) << screen;
    }
}

TEST_F(ClientRun, UnreachableServerNamesItAndTheSystemsError) {
    const auto run = run_client({"127.0.0.1:3999"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tachline-client: http://127.0.0.1:3999/: " + refused_text() + "\n");
}

TEST_F(ClientRun, NotTachlineAsksWhetherItIs) {
    FakeServer other("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found", "");
    const std::string address = "127.0.0.1:" + std::to_string(other.port());
    const auto run = run_client({address});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tachline-client: http://" + address + "/upload answered 404: is this a Tachline server?\n");
    // Each failure costs two of the eleven probes; nothing else is asked for.
    const auto requests = other.requests();
    EXPECT_EQ(requests.size(), 6u);
    for (const std::string& line : requests) EXPECT_EQ(line.rfind("GET /upload?n=0.", 0), 0u) << line;
}

TEST_F(ClientRun, APhaseInWhichNoByteMovesFailsAfterProbesOneAtATime) {
    // Answers the probes but drops every transfer request.
    FakeServer silent("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "");
    const std::string address = "127.0.0.1:" + std::to_string(silent.port());
    // The test build waits out its shorter no-start limit.
    const auto run = run_client_as(short_limits_client().command, {"--test", "download", "--duration", "1", address});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("Server    http://" + address + "/\nPing      ", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find("Download"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "tachline-client: http://" + address +
                           "/: lost the connection to the server in the download phase (the server closed the connection "
                           "without answering the download)\n");
    const auto requests = silent.requests();
    ASSERT_GE(requests.size(), 11u);
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(requests[i].rfind("GET /upload?n=", 0), 0u) << requests[i];
    // Then the streams, the loaded-latency probes and the UDP streams' token requests, and
    // no report.
    std::size_t downloads = 0;
    for (std::size_t i = 11; i < requests.size(); ++i) {
        const bool download = requests[i].rfind("GET /downloading?n=", 0) == 0;
        downloads += download;
        EXPECT_TRUE(download || requests[i].rfind("GET /upload?n=", 0) == 0 || requests[i] == "GET /udp HTTP/1.1")
            << requests[i];
    }
    EXPECT_GE(downloads, 6u);
}

TEST_F(ClientRun, TheBothPhaseFailsUnderTheSameRulesAndSaysSo) {
    FakeServer silent("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "");
    const std::string address = "127.0.0.1:" + std::to_string(silent.port());
    const auto run = run_client_as(short_limits_client().command, {"--test", "both", "--duration", "1", "--json", address});
    EXPECT_EQ(run.status, 1);
    const json j = json::parse(run.out);
    EXPECT_TRUE(j["both"].is_null());
    EXPECT_TRUE(j["ping_ms"].is_number());
    EXPECT_EQ(j["error"]["phase"], "both");
    const std::string message = j["error"]["message"].get<std::string>();
    EXPECT_EQ(message.rfind("http://" + address + "/: lost the connection to the server in the both-directions phase (", 0), 0u)
        << message;
    EXPECT_EQ(run.err, "tachline-client: " + message + "\n");
}

TEST_F(ClientRun, PingOnlySendsNoTransferAndAFailedReportIsAWarning) {
    // Answers the probes, drops everything else, the report included.
    FakeServer probes_only("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "");
    const std::string address = "127.0.0.1:" + std::to_string(probes_only.port());
    const auto run = run_client({"--test", "ping", "--json", address});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.rfind("tachline-client: warning: the result report was not taken: http://" + address + "/", 0), 0u)
        << run.err;
    EXPECT_EQ(json::parse(run.out)["report_sent"], false);
    const auto requests = probes_only.requests();
    ASSERT_EQ(requests.size(), 12u);
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(requests[i].rfind("GET /upload?n=", 0), 0u) << requests[i];
    // Zeros for the transfers, then the jitter alone of what else a test measures.
    const std::string zeros = "&download=0&upload=0&downloadBytes=0&uploadBytes=0&jitter=";
    EXPECT_EQ(requests[11].rfind("GET /result?ping=", 0), 0u) << requests[11];
    const std::size_t at = requests[11].find(zeros);
    ASSERT_NE(at, std::string::npos) << requests[11];
    EXPECT_EQ(requests[11].find('&', at + zeros.size()), std::string::npos) << requests[11];
}

TEST_F(ClientRun, AStreamWhoseConnectionIsLostReconnectsAndGoesOn) {
    // Every download connection breaks after two 64 KiB chunks of an unfinished body: the
    // first 128 KiB, which are checked to be zeros before they count.
    const std::string chunk = "10000\r\n" + std::string(65536, '\0') + "\r\n";
    FakeServer breaking("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            chunk + chunk,
                        true);
    const std::string address = "127.0.0.1:" + std::to_string(breaking.port());
    const auto run = run_client({"--test", "download", "--streams", "2", "--duration", "1", "--json", "--no-report", address});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto bytes = json::parse(run.out)["download"]["bytes"].get<std::uint64_t>();
    std::size_t downloads = 0;
    for (const std::string& line : breaking.requests()) downloads += line.rfind("GET /downloading?n=", 0) == 0;
    EXPECT_GE(downloads, 4u) << "each stream went on after its connection broke";
    EXPECT_EQ(bytes % 131072, 0u);
    EXPECT_GE(bytes, 2 * 131072u);
    EXPECT_LE(bytes, downloads * 131072);
    EXPECT_GE(json::parse(run.out)["download"]["reconnects"].get<std::uint64_t>(), 2u);
}

TEST_F(ClientRun, TheStreamsOfAPhaseStartOneStreamDelayApart) {
    // Each download answer streams zeros until the phase ends: one request a stream, sent
    // when the stream starts.
    FakeServer endless({.download = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                    "Transfer-Encoding: chunked\r\n\r\n",
                        .stream_zeros = true});
    const std::string address = "127.0.0.1:" + std::to_string(endless.port());
    const int streams = protocol::streams;
    const auto run = run_client({"--test", "download", "--duration", "3", "--json", "--no-report", address});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = endless.requests();
    const auto times = endless.request_times();
    std::vector<std::chrono::steady_clock::time_point> starts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("GET /downloading?n=", 0) == 0) starts.push_back(times[i]);
    }
    ASSERT_EQ(starts.size(), static_cast<std::size_t>(streams));
    // The streams start 300 ms apart, as the page's do and as the README says. A timer never
    // fires early; the first stream's connection may come late, by up to the slack allowed
    // here, and none is held to an upper bound.
    const auto delay = std::chrono::milliseconds(300);
    const auto slack = delay * 3 / 4;
    for (int i = 1; i < streams; ++i) {
        EXPECT_GE(starts[i] - starts[0], i * delay - slack)
            << "stream " << i << " started "
            << std::chrono::duration_cast<std::chrono::milliseconds>(starts[i] - starts[0]).count()
            << " ms after the first";
    }
}

TEST_F(ClientRun, EveryUploadAndTheReportNameTheRunsTest) {
    // Each run's own id: the server counts the uploads of two tests from one address apart.
    std::vector<std::string> ids;
    for (int run_number = 0; run_number < 2; ++run_number) {
        FakeServer server({.upload = empty_200});
        const std::string address = "127.0.0.1:" + std::to_string(server.port());
        const auto run = run_client({"--test", "upload", "--duration", "1", "--udp-idle", "0", "--json", address});
        ASSERT_EQ(run.status, 0) << run.err;
        std::set<std::string> named;
        int uploads = 0;
        std::string report;
        const std::regex id_key(R"([?&]id=([0-9a-f]{24})(&| ))");
        for (const std::string& line : server.requests()) {
            std::smatch m;
            const bool has_id = std::regex_search(line, m, id_key);
            if (line.rfind("POST /upload?", 0) == 0) {
                ++uploads;
                ASSERT_TRUE(has_id) << line;
                named.insert(m[1]);
            } else if (line.rfind("GET /result?", 0) == 0) {
                report = line;
                ASSERT_TRUE(has_id) << line;
                named.insert(m[1]);
            } else {
                EXPECT_FALSE(has_id) << "only the uploads and the report name the test: " << line;
            }
        }
        EXPECT_GE(uploads, protocol::streams);
        EXPECT_NE(report, "");
        ASSERT_EQ(named.size(), 1u) << "one id for all of the run's uploads and its report";
        ids.push_back(*named.begin());
    }
    EXPECT_NE(ids[0], ids[1]);
}

TEST_F(ClientRun, AnIPv6Server) {
    const auto run = run_client({"--test", "ping", "--json", "--no-report", "[::1]"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["server"], "http://[::1]:3000/");
}

TEST_F(ClientRun, UsageErrorsExitWithTwo) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--streams", "40", "h"}, {"--bogus", "h"}, {"https://h/"}}) {
        const auto run = run_client(arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Run with --help"), std::string::npos) << run.err;
    }
}

TEST_F(ClientRun, ShortOptionsAndDecimalSeconds) {
    const auto run = run_client({"-J", "-q", "-P", "2", "-t", "1.5", "--timeout", "2.5", "-4", "--test", "download", "--no-report",
                                 "localhost"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json j = json::parse(run.out);
    EXPECT_EQ(j["server"], "http://localhost:3000/");
    EXPECT_EQ(j["download"]["streams"], 2);
    EXPECT_GE(j["download"]["seconds"].get<double>(), 1.5);
    EXPECT_LT(j["download"]["seconds"].get<double>(), 2.5);
    EXPECT_TRUE(j["error"].is_null());
    const auto version = run_client({"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tachline-client " + client::client_version() + "\n");
}

TEST_F(ClientRun, AddressAndFamilyFailuresSayWhatToWrite) {
    const struct {
        std::vector<std::string> arguments;
        std::string starts, ends;
    } cases[] = {
        {{"-6", "127.0.0.1"}, "tachline-client: http://127.0.0.1:3000/: cannot resolve 127.0.0.1: no IPv6 address\n", ""},
        {{"-4", "[::1]"}, "tachline-client: http://[::1]:3000/: cannot resolve ::1: no IPv4 address\n", ""},
        // The example zone is an interface name, or on Windows a number.
        {{"fe80::1"},
         "tachline-client: http://[fe80::1]:3000/: fe80::1 is a link-local address and needs a zone, the interface to use "
         "(fe80::1%",
         ")\n"},
        // Taken as the address ::1:3000, as written; the error says how to write a port.
        {{"::1:3000"}, "tachline-client: http://[::1:3000]:3000/: ", " (write [::1]:3000 for a port)\n"},
        {{"fe80::1%nosuch0"}, "tachline-client: http://[fe80::1%25nosuch0]:3000/: no network interface is called nosuch0\n", ""},
        // A zone in the URL form resolves: what fails is the connection, lo having no such address.
        {{"http://[fe80::1%25lo]:3000/"}, "tachline-client: http://[fe80::1%25lo]:3000/: ", ""},
    };
    for (const auto& c : cases) {
        const auto run = run_client(c.arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err.rfind(c.starts, 0), 0u) << run.err;
        EXPECT_GE(run.err.size(), c.starts.size() + c.ends.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), c.ends.size())), c.ends) << run.err;
        if (c.starts.find("cannot resolve") == std::string::npos) {
            EXPECT_EQ(run.err.find("cannot resolve"), std::string::npos) << run.err;
        }
    }
}

TEST_F(ClientRun, AWriteErrorOnStandardOutputIsAFailure) {
    if (client_under_wine()) GTEST_SKIP() << "/dev/full is no file of Windows";
    std::string command;
    for (const std::string& word : client_command()) command.append(word).append(" ");
    const std::string err = ::testing::TempDir() + "client-full-" + std::to_string(::getpid()) + ".txt";
    for (const char* form : {"", "--json "}) {
        const int status = run_command(command + "--test ping --no-report " + form + "127.0.0.1 > /dev/full 2> " + err);
        EXPECT_EQ(status, 1) << form;
        std::ifstream in(err);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.rfind("tachline-client: cannot write to standard output: No space left on device", 0), 0u) << text;
    }
}

TEST_F(ClientRun, AHostThatDoesNotResolve) {
    const auto run = run_client({"no-such-host.invalid"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("tachline-client: http://no-such-host.invalid:3000/: cannot resolve no-such-host.invalid: ", 0), 0u)
        << run.err;
}

}  // namespace
}  // namespace tachline::testing
