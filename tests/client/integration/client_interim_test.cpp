// The client behind a server or proxy that sends interim answers (100 Continue, 103 Early
// Hints) before the final one: every request waits for its final answer, so no probe is read
// from the answer of the one before it, and a 101, which no request of the client's asks
// for, is a failure.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness/client_process.hpp"
#include "harness/fake_server.hpp"
#include "protocol/protocol.hpp"

namespace tachline::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string continue_100 = "HTTP/1.1 100 Continue\r\n\r\n";
const std::string early_hints_103 =
    "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload; as=style\r\nLink: </app.js>; rel=preload; as=script\r\n\r\n";
const std::string switching_101 = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";

const std::string zero_download =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string upload_200 = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";

/// Each probe's answers come this long after its request: the least any ping can be.
constexpr auto probe_delay = 20ms;

enum class Kind { probe, download, upload, report };

struct InterimCase {
    const char* name;
    Kind kind;
    std::string interim;
    /// Whether the run succeeds; else the message standard error starts with after the URL.
    bool succeeds = true;
    std::string message;
};

void PrintTo(const InterimCase& c, std::ostream* os) { *os << c.name; }

std::vector<InterimCase> cases() {
    const std::string both = continue_100 + early_hints_103;
    return {
        {"ProbeAfter100", Kind::probe, continue_100},
        {"ProbeAfter103WithHeaders", Kind::probe, early_hints_103},
        {"ProbeAfter100And103", Kind::probe, both},
        {"ReportAfter100", Kind::report, continue_100},
        {"ReportAfter100And103", Kind::report, both},
        {"DownloadAfter100And103", Kind::download, both},
        {"UploadAfter100And103", Kind::upload, both},
        {"ProbeAfter101Fails", Kind::probe, switching_101, false, "upload answered 101: is this a Tachline server?"},
        {"DownloadAfter101Fails", Kind::download, switching_101, false,
         ": answered the download with 101 without a Content-Type: is this a Tachline server?"},
    };
}

class InterimAnswers : public ::testing::TestWithParam<InterimCase> {};

TEST_P(InterimAnswers, AreSkippedAndPingIsTheRoundTripOfTheFinalOne) {
    const InterimCase& c = GetParam();
    FakeBehaviour behaviour{.download = zero_download, .upload = upload_200, .stream_zeros = true,
                            .probe_delay = probe_delay};
    std::vector<std::string> arguments{"--json"};
    switch (c.kind) {
    case Kind::probe:
        behaviour.interim.probe = c.interim;
        arguments.insert(arguments.end(), {"--test", "ping", "--no-report"});
        break;
    case Kind::report:
        behaviour.interim.report = c.interim;
        arguments.insert(arguments.end(), {"--test", "ping"});
        break;
    case Kind::download:
        // The loaded-latency probes of the phase get interim answers too, unless they fail.
        behaviour.interim.download = c.interim;
        if (c.succeeds) behaviour.interim.probe = c.interim;
        arguments.insert(arguments.end(), {"--test", "download", "-t", "1", "--no-report"});
        break;
    case Kind::upload:
        behaviour.interim.upload = c.interim;
        if (c.succeeds) behaviour.interim.probe = c.interim;
        arguments.insert(arguments.end(), {"--test", "upload", "-t", "1", "--no-report"});
        break;
    }
    FakeServer server(behaviour);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    arguments.push_back(url);
    const auto run = run_client(arguments);
    const json j = json::parse(run.out);
    if (!c.succeeds) {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err.find("tachline-client: " + url + c.message), 0u) << run.err;
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // A probe read from the previous request's answer would take no round trip at all.
    const double least_ms = std::chrono::duration<double, std::milli>(probe_delay).count();
    EXPECT_GE(j["ping_ms"].get<double>(), least_ms) << run.out;
    EXPECT_LT(j["ping_ms"].get<double>(), least_ms + 200) << run.out;
    std::size_t probes = 0;
    for (const std::string& line : server.requests()) probes += line.rfind("GET /upload", 0) == 0;
    if (c.kind == Kind::probe || c.kind == Kind::report) {
        // A failed probe costs two of the budget: all answered means every one was sent.
        EXPECT_EQ(probes, static_cast<std::size_t>(protocol::probe_count + 1));
    }
    if (c.kind == Kind::report) {
        EXPECT_EQ(j["report_sent"], true) << run.out;
    }
    if (c.kind == Kind::download || c.kind == Kind::upload) {
        const json& phase = j[c.kind == Kind::download ? "download" : "upload"];
        EXPECT_GT(phase["bytes"].get<std::uint64_t>(), 0u) << run.out;
        EXPECT_EQ(phase["reconnects"], 0) << "no request failed: " << run.out;
        const json& loaded = phase["loaded_latency_ms"];
        ASSERT_GT(loaded["samples"].get<int>(), 0) << run.out;
        EXPECT_EQ(loaded["timeouts"], 0) << run.out;
        EXPECT_GE(loaded["median"].get<double>(), least_ms) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InterimAnswers, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<InterimCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tachline::testing
