// The client against servers that are not Tachline, are broken, or go away: none of them
// may give a result with exit status 0 unless the test really happened.
#include <chrono>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness/client_process.hpp"
#include "harness/fake_server.hpp"
#include "harness/harness.hpp"
#include "protocol/protocol.hpp"

namespace tachline::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::string html_page(const char* status) {
    const std::string body = "<!doctype html><title>app</title><p>Hello";
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

/// A chunked answer of one chunk of the given bytes that never ends.
std::string chunked_head(const char* status, const char* type) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type + "\r\nTransfer-Encoding: chunked\r\n\r\n";
}

const std::string zero_download = chunked_head("200 OK", "application/octet-stream");

/// The no-start limit as the messages state it: the real one cut by the divisor, "2.5 s".
std::string no_start_text(int divisor) {
    std::ostringstream text;
    text << static_cast<double>(protocol::no_start_ms) / divisor / 1000 << " s";
    return text.str();
}

struct Misbehaviour {
    const char* name;
    FakeBehaviour server;
    std::vector<std::string> arguments;
    int status;
    /// What standard error says after "tachline-client: http://127.0.0.1:PORT/".
    std::string message;
    /// The phase the JSON's error names; empty when the run finished.
    std::string failed_phase;
    /// Reconnects the download phase must count when it finished.
    std::uint64_t min_reconnects = 0;
    /// Wine keeps a send that the peer never reads pending past closesocket, so the client's
    /// event loop cannot end there (Windows itself aborts it); such a row runs on Linux only.
    bool needs_close_to_abort_a_send = false;
    /// The message ends with the client's no-start limit, in seconds, and ")".
    bool states_no_start_limit = false;
    /// Runs the real client, with the real limits (which the message states, or which a run
    /// that must finish needs); the others run its test build.
    bool real_limits = false;
};

void PrintTo(const Misbehaviour& m, std::ostream* os) { *os << m.name; }

class MisbehavingServer : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(MisbehavingServer, ExitStatusMessageAndJson) {
    const Misbehaviour& c = GetParam();
    if (c.needs_close_to_abort_a_send && client_under_wine()) GTEST_SKIP() << "Wine does not abort the pending send";
    FakeServer server(c.server);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--json", url});
    const ClientBuild client = c.real_limits ? ClientBuild{client_command(), 1} : short_limits_client();
    const auto run = run_client_as(client.command, arguments, std::chrono::seconds(60));
    std::string message = c.message;
    if (c.states_no_start_limit) message += no_start_text(client.limit_divisor) + ")";
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.failed_phase.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.err.find("tachline-client: " + url + message), 0u) << run.err;
    }
    const json j = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << run.out;
    const std::vector<std::string> phases{"ping", "download", "upload"};
    if (c.failed_phase.empty()) {
        EXPECT_TRUE(j["error"].is_null()) << run.out;
        EXPECT_GE(j["download"]["reconnects"].get<std::uint64_t>(), c.min_reconnects) << run.out;
        return;
    }
    ASSERT_TRUE(j["error"].is_object()) << run.out;
    EXPECT_EQ(j["error"]["phase"], c.failed_phase);
    EXPECT_EQ(j["error"]["message"].get<std::string>().find(url + message), 0u) << j["error"];
    EXPECT_EQ(j["report_sent"], false);
    // The failed phase and those after it are null; a ping that finished keeps its figure.
    EXPECT_EQ(j["ping_ms"].is_number(), c.failed_phase != "ping") << run.out;
    EXPECT_TRUE(j["download"].is_null()) << run.out;
    EXPECT_TRUE(j["upload"].is_null()) << run.out;
    // A failed test sends no report.
    for (const std::string& line : server.requests()) EXPECT_NE(line.rfind("GET /result", 0), 0u) << line;
}

const Misbehaviour misbehaviours[] = {
    {"HtmlToEveryPath",
     {.probe = html_page("200 OK"), .download = html_page("200 OK"), .upload = html_page("200 OK")},
     {},
     1,
     "upload answered 200 with a 41-byte body: is this a Tachline server?",
     "ping"},
    {"HtmlDownload",
     {.download = chunked_head("200 OK", "text/html") + "5\r\n<html\r\n"},
     {"--test", "download", "-t", "2"},
     1,
     ": answered the download with 200 text/html: is this a Tachline server?",
     "download"},
    {"ChunkedErrorPageOnEveryDownload",
     {.download = chunked_head("500 Internal Server Error", "text/html") + "5\r\n<html\r\n0\r\n\r\n"},
     {"--test", "download", "-t", "2"},
     1,
     ": answered the download with 500 text/html: is this a Tachline server?",
     "download"},
    {"DownloadBodyNotZeros",
     {.download = zero_download + "10\r\n0123456789abcdef\r\n0\r\n\r\n"},
     {"--test", "download", "-t", "2"},
     1,
     ": answered the download with 200 application/octet-stream with a body that is not zeros",
     "download"},
    {"NotHttpOnTheDownloadPort",
     {.download = "SSH-2.0-OpenSSH_9.2\r\nProtocol mismatch.\r\n\r\n"},
     {"--test", "download", "-t", "2"},
     1,
     ": answered the download with something that is not HTTP (",
     "download"},
    {"SinglePageAppAnswersEveryPost405",
     {.upload = html_page("405 Method Not Allowed")},
     {"--test", "upload", "-t", "2"},
     1,
     ": answered the upload with 405 text/html: is this a Tachline server?",
     "upload"},
    {"UploadsAnswered500",
     {.upload = html_page("500 Internal Server Error")},
     {"--test", "upload", "-t", "2"},
     1,
     ": answered the upload with 500 text/html: is this a Tachline server?",
     "upload"},
    {"UploadsAnswered413AndClosed",
     {.upload = html_page("413 Payload Too Large"), .close_after_answer = true},
     {"--test", "upload", "-t", "2"},
     1,
     ": answered the upload with 413 text/html: is this a Tachline server?",
     "upload"},
    {"UploadAnsweredButNeverRead",
     {.upload = empty_200, .read_upload_bodies = false},
     {"--test", "upload", "-t", "30"},
     1,
     ": lost the connection to the server in the upload phase (no data for 5 s)",
     "upload",
     0,
     true,
     false,
     true},
    {"UploadReadButNeverAnswered",
     {.answer_uploads = false},
     {"--test", "upload", "-t", "30"},
     1,
     ": lost the connection to the server in the upload phase (no upload answered and received within ",
     "upload",
     0,
     false,
     true},
    {"UploadConnectionsClosedUnanswered",
     {.upload = std::string()},
     {"--test", "upload", "-t", "30"},
     1,
     ": lost the connection to the server in the upload phase (",
     "upload"},
    {"AcceptsAndStaysSilent",
     {.silent = true},
     {"--timeout", "0.5"},
     1,
     ": no answer within 0.5 s to two probes in a row (",
     "ping"},
    // A run that must finish: the streams' pauses between resets grow to the most, which only
    // the real stall limit leaves room for.
    {"ResetsEveryDownloadAfterOneMebibyte",
     {.download = zero_download, .stream_zeros = true, .reset_after = 1 << 20},
     {"--test", "download", "-t", "3"},
     0,
     "",
     "",
     6,
     false,
     false,
     true},
};

INSTANTIATE_TEST_SUITE_P(Table, MisbehavingServer, ::testing::ValuesIn(misbehaviours),
                         [](const auto& info) { return std::string(info.param.name); });

/// Tachline killed while a phase runs: the phase fails, with no figure and no report. The
/// download phase is short, so the kill comes a few seconds before its end, with room for a
/// slow start on a loaded machine: a phase does not end on a stalled link, and the stall rule
/// ends the test.
TEST(LostServer, KilledMidPhaseIsAFailedTest) {
    const struct {
        const char* phase;
        const char* duration;
    } cases[] = {{"download", "5"}, {"upload", "8"}};
    for (const auto& c : cases) {
        ServerProcess server;
        const std::string url = "http://127.0.0.1:" + std::to_string(server.wait_until_ready()) + "/";
        // The real client: with the test build's shorter stall limit the Windows client under
        // Wine once went on past the harness's minute after the kill in the upload case.
        const auto run = run_client({"--test", c.phase, "-t", c.duration, "--json", url}, std::chrono::seconds(60), 2000ms,
                                    [&](pid_t) { ::kill(server.pid(), SIGKILL); });
        EXPECT_EQ(run.status, 1) << c.phase << ": " << run.err;
        const std::string lost = url + ": lost the connection to the server in the " + c.phase + " phase (";
        EXPECT_EQ(run.err.find("tachline-client: " + lost), 0u) << run.err;
        const json j = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << run.out;
        EXPECT_TRUE(j["ping_ms"].is_number()) << run.out;
        EXPECT_TRUE(j[c.phase].is_null()) << run.out;
        EXPECT_EQ(j["error"]["phase"], c.phase) << run.out;
        EXPECT_EQ(j["error"]["message"].get<std::string>().find(lost), 0u) << run.out;
    }
}

/// Connections this network namespace's TCP has begun (SYN sent), refused ones included.
std::uint64_t active_opens() {
    std::ifstream in("/proc/net/snmp");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("Tcp:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value) {
            if (name == "ActiveOpens") return std::stoull(value);
        }
    }
    throw std::runtime_error("no ActiveOpens in /proc/net/snmp");
}

/// A server gone between the probes and the transfer: the streams back off, so the address
/// sees a few connection attempts a second, not dozens, over the real client's whole no-start
/// limit, which ends the phase.
TEST(RefusedPort, TheStreamsTryAFewConnectionsASecondAcrossAllOfThem) {
    FakeServer server({.refuse_after_probes = 11});
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    const std::uint64_t before = active_opens();
    const auto start = std::chrono::steady_clock::now();
    const auto run = run_client({"--test", "download", "-t", "1", "--json", "--no-report", url});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The latency probes' one connection is not the streams'.
    const std::uint64_t attempts = active_opens() - before - 1;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.find("tachline-client: " + url + ": lost the connection to the server in the download phase ("), 0u)
        << run.err;
    std::printf("%llu connection attempts in %.1f s\n", static_cast<unsigned long long>(attempts), seconds);
    EXPECT_GE(attempts, 6u) << "every stream tried";
    EXPECT_LE(attempts / seconds, 5.0);
    EXPECT_GE(seconds, 10.0) << "the real client's no-start limit";
    EXPECT_EQ(json::parse(run.out)["error"]["phase"], "download");
}

}  // namespace
}  // namespace tachline::testing
