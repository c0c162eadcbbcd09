#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/options.hpp"
#include "client/run_result.hpp"

namespace tachline::client {
namespace {

RunResult full_result() {
    RunResult r;
    r.server = "http://192.168.1.2:3000/";
    r.latency = LatencyResult{0.04, 0.011};
    PhaseResult download{941.3749, 1'411'200'000, 12.1, 6, {}};
    download.loaded = {{1.5, 2.25}, 40, 1};
    r.download = download;
    r.upload = PhaseResult{0.004, 2'000, 12.0, 6, {{}, 0, 48}, 7, "Connection reset by peer (os error 104)"};
    r.report_sent = true;
    return r;
}

TEST(ReportTarget, ThePagesQueryWithItsRounding) {
    EXPECT_EQ(report_target(full_result()),
              "/result?ping=0.1&download=941.37&upload=0.00&downloadBytes=1411200000&uploadBytes=2000");
    RunResult ping_only;
    ping_only.latency = LatencyResult{3.45, 0.2};
    EXPECT_EQ(report_target(ping_only), "/result?ping=3.5&download=0&upload=0&downloadBytes=0&uploadBytes=0");
}

TEST(JsonText, ExactlyTheDocumentedKeys) {
    const std::string text = json_text(full_result());
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"client", "server", "ping_ms", "jitter_ms", "download", "upload", "report_sent",
                                              "error"}));
    EXPECT_EQ(j["client"], user_agent());
    EXPECT_EQ(j["server"], "http://192.168.1.2:3000/");
    EXPECT_DOUBLE_EQ(j["ping_ms"].get<double>(), 0.04);
    EXPECT_DOUBLE_EQ(j["jitter_ms"].get<double>(), 0.011);
    EXPECT_EQ(j["report_sent"], true);
    EXPECT_TRUE(j["error"].is_null());

    const nlohmann::ordered_json& d = j["download"];
    std::vector<std::string> phase_keys;
    for (const auto& item : d.items()) phase_keys.push_back(item.key());
    EXPECT_EQ(phase_keys,
              (std::vector<std::string>{"mbps", "goodput_mbps", "bytes", "seconds", "streams", "loaded_latency_ms",
                                        "reconnects"}));
    EXPECT_DOUBLE_EQ(d["mbps"].get<double>(), 941.3749);
    EXPECT_DOUBLE_EQ(d["goodput_mbps"].get<double>(), 1411200000.0 * 8 / 12.1 / 1e6);
    EXPECT_EQ(d["bytes"].get<std::uint64_t>(), 1'411'200'000u);
    EXPECT_EQ(d["streams"], 6);
    EXPECT_EQ(d["reconnects"], 0);
    EXPECT_EQ(j["upload"]["reconnects"], 7);
    EXPECT_EQ(d["loaded_latency_ms"], nlohmann::ordered_json::parse(R"({"median":1.5,"p90":2.25,"samples":40,"timeouts":1})"));
    EXPECT_EQ(j["upload"]["loaded_latency_ms"],
              nlohmann::ordered_json::parse(R"({"median":null,"p90":null,"samples":0,"timeouts":48})"));
}

TEST(JsonText, AFailedRunKeepsWhatFinishedAndNamesThePhaseThatFailed) {
    RunResult r = full_result();
    r.upload.reset();
    r.report_sent = false;
    r.error = RunError{"upload", "http://192.168.1.2:3000/: lost the connection to the server in the upload phase"};
    const nlohmann::json j = nlohmann::json::parse(json_text(r));
    EXPECT_TRUE(j["download"].is_object());
    EXPECT_TRUE(j["upload"].is_null());
    EXPECT_EQ(j["report_sent"], false);
    EXPECT_EQ(j["error"], nlohmann::json::parse(R"({"phase": "upload", "message":
        "http://192.168.1.2:3000/: lost the connection to the server in the upload phase"})"));
    // No server answered the probes: nothing is known about any.
    RunResult none;
    none.error = RunError{"ping", "http://h:3000/: Connection refused (os error 111)"};
    const nlohmann::json n = nlohmann::json::parse(json_text(none));
    EXPECT_TRUE(n["server"].is_null());
    EXPECT_TRUE(n["ping_ms"].is_null());
    EXPECT_EQ(n["error"]["phase"], "ping");
    EXPECT_EQ(human_text(none), "");
}

TEST(JsonText, PhasesNotRunAndNoLatencyAreNull) {
    RunResult r;
    r.server = "http://h:3000/";
    const nlohmann::json j = nlohmann::json::parse(json_text(r));
    EXPECT_TRUE(j["ping_ms"].is_null());
    EXPECT_TRUE(j["jitter_ms"].is_null());
    EXPECT_TRUE(j["download"].is_null());
    EXPECT_TRUE(j["upload"].is_null());
    EXPECT_EQ(j["report_sent"], false);
}

TEST(HumanText, AlignedLines) {
    EXPECT_EQ(human_text(full_result()),
              "Server    http://192.168.1.2:3000/\n"
              "Ping      0.040 ms  (jitter 0.011 ms)\n"
              "Download  941.37 Mbps  (goodput 933.02 Mbps, 1411.2 MB in 12.1 s, 6 streams)\n"
              "          loaded ping median 1.500 ms, p90 2.250 ms (40 probes, 1 timed out)\n"
              "Upload    0.00 Mbps  (goodput 0.00 Mbps, 0.0 MB in 12.0 s, 6 streams)\n"
              "          loaded ping: no answer (0 probes, 48 timed out)\n"
              "          7 reconnects after failed requests (last: Connection reset by peer (os error 104))\n");
}

}  // namespace
}  // namespace tachline::client
