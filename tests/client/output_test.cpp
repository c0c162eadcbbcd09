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
    // Three answered probes and a time-out: none trimmed, mean 2 ms; median 2 ms, 1.96 above the ping.
    download.loaded = {{1.5, 2.25}, 40, 1, {{0.31, 1.0}, {0.562, 3.0}, {0.813, std::nullopt}, {1.2, 2.0}}};
    download.series = {{0.1, 0}, {0.2, 512.5}, {0.3, 941.375}};
    r.download = download;
    r.upload = PhaseResult{0.004, 2'000, 12.0, 6, {{}, 0, 48}, 7, "Connection reset by peer (os error 104)"};
    for (int i = 0; i < 48; ++i) r.upload->loaded.probes.push_back({0.25 * i, std::nullopt});
    r.report_sent = true;
    return r;
}

/// Both directions at once on a link with a deep queue: 110 ms median, C.
BothResult both_phase() {
    BothResult both{PhaseResult{44.1, 66'000'000, 12.3, 6, {}}, PhaseResult{41.8, 61'000'000, 12.4, 4, {}}, {}};
    both.download.series = {{0.1, 10}, {0.2, 44.1}};
    both.upload.series = {{0.1, 0}, {0.2, 20}, {0.3, 41.8}};
    both.loaded = {{110, 120}, 2, 0, {{0.4, 100.0}, {0.65, 120.0}}};
    return both;
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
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
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"client", "server", "ping_ms", "jitter_ms", "download", "upload", "both",
                                                    "grade", "report_sent", "error"}));
    EXPECT_EQ(j["client"], user_agent());
    EXPECT_EQ(j["server"], "http://192.168.1.2:3000/");
    EXPECT_DOUBLE_EQ(j["ping_ms"].get<double>(), 0.04);
    EXPECT_DOUBLE_EQ(j["jitter_ms"].get<double>(), 0.011);
    EXPECT_EQ(j["report_sent"], true);
    EXPECT_TRUE(j["error"].is_null());

    const nlohmann::ordered_json& d = j["download"];
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"mbps", "goodput_mbps", "bytes", "seconds", "streams", "loaded_latency_ms",
                                                    "reconnects", "series", "responsiveness_rpm", "grade"}));
    EXPECT_DOUBLE_EQ(d["mbps"].get<double>(), 941.3749);
    EXPECT_DOUBLE_EQ(d["goodput_mbps"].get<double>(), 1411200000.0 * 8 / 12.1 / 1e6);
    EXPECT_EQ(d["bytes"].get<std::uint64_t>(), 1'411'200'000u);
    EXPECT_EQ(d["streams"], 6);
    EXPECT_EQ(d["reconnects"], 0);
    EXPECT_EQ(j["upload"]["reconnects"], 7);
    EXPECT_EQ(d["loaded_latency_ms"], nlohmann::ordered_json::parse(R"({"median":1.5,"p90":2.25,"samples":40,"timeouts":1,
        "probes":[{"t":0.31,"ms":1.0},{"t":0.562,"ms":3.0},{"t":0.813,"ms":null},{"t":1.2,"ms":2.0}]})"));
    EXPECT_EQ(d["series"], nlohmann::ordered_json::parse(R"([{"t":0.1,"mbps":0},{"t":0.2,"mbps":512.5},{"t":0.3,"mbps":941.375}])"));
    EXPECT_EQ(d["responsiveness_rpm"], 30000);
    EXPECT_EQ(d["grade"], "A+");
    const nlohmann::ordered_json& u = j["upload"]["loaded_latency_ms"];
    EXPECT_EQ(keys_of(u), (std::vector<std::string>{"median", "p90", "samples", "timeouts", "probes"}));
    EXPECT_TRUE(u["median"].is_null());
    EXPECT_EQ(u["timeouts"], 48);
    EXPECT_EQ(u["probes"].size(), 48u);
    EXPECT_EQ(u["probes"][1], nlohmann::ordered_json::parse(R"({"t":0.25,"ms":null})"));
    EXPECT_TRUE(j["upload"]["series"].is_array());
    EXPECT_TRUE(j["upload"]["responsiveness_rpm"].is_null()) << "no answered probe";
    EXPECT_EQ(j["upload"]["grade"], "F") << "every probe timed out";
    EXPECT_EQ(j["grade"], "F") << "the worst phase's";
    EXPECT_TRUE(j["both"].is_null());
}

TEST(JsonText, TheBothPhaseHasEachDirectionAndOneLoadedLatency) {
    RunResult r = full_result();
    r.upload.reset();
    r.both = both_phase();
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(json_text(r));
    const nlohmann::ordered_json& both = j["both"];
    EXPECT_EQ(keys_of(both),
              (std::vector<std::string>{"download", "upload", "loaded_latency_ms", "responsiveness_rpm", "grade"}));
    for (const char* direction : {"download", "upload"}) {
        EXPECT_EQ(keys_of(both[direction]),
                  (std::vector<std::string>{"mbps", "goodput_mbps", "bytes", "seconds", "streams", "series"}))
            << direction;
    }
    EXPECT_DOUBLE_EQ(both["download"]["mbps"].get<double>(), 44.1);
    EXPECT_DOUBLE_EQ(both["upload"]["goodput_mbps"].get<double>(), 61e6 * 8 / 12.4 / 1e6);
    EXPECT_EQ(both["upload"]["streams"], 4);
    EXPECT_EQ(both["upload"]["series"].size(), 3u);
    EXPECT_EQ(both["download"]["series"][1], nlohmann::ordered_json::parse(R"({"t":0.2,"mbps":44.1})"));
    EXPECT_EQ(both["loaded_latency_ms"]["probes"].size(), 2u);
    EXPECT_EQ(both["loaded_latency_ms"]["median"], 110.0);
    // 60000 / 110 ms; 110 - 0.04 ms above the ping is C, worse than the download's A+.
    EXPECT_EQ(both["responsiveness_rpm"], 545);
    EXPECT_EQ(both["grade"], "C");
    EXPECT_EQ(j["grade"], "C");
    // The report carries the phase's own figures when the both-directions phase ran alone.
    r.download.reset();
    EXPECT_EQ(report_target(r), "/result?ping=0.1&download=44.10&upload=41.80&downloadBytes=66000000&uploadBytes=61000000");
}

TEST(JsonText, NoIdlePingOrNoProbeMeansNoGrade) {
    RunResult r = full_result();
    r.upload.reset();
    r.download->loaded.probes.clear();
    nlohmann::json j = nlohmann::json::parse(json_text(r));
    EXPECT_TRUE(j["download"]["grade"].is_null());
    EXPECT_TRUE(j["download"]["responsiveness_rpm"].is_null());
    EXPECT_TRUE(j["grade"].is_null());
    r = full_result();
    r.latency.reset();
    j = nlohmann::json::parse(json_text(r));
    EXPECT_TRUE(j["download"]["grade"].is_null());
    EXPECT_EQ(j["download"]["responsiveness_rpm"], 30000) << "the RPM needs no idle ping";
    EXPECT_TRUE(j["grade"].is_null());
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
              "          loaded median 1.500 ms, p90 2.250 ms, 30000 RPM, grade A+ (40 probes, 1 timed out)\n"
              "Upload    0.00 Mbps  (goodput 0.00 Mbps, 0.0 MB in 12.0 s, 6 streams)\n"
              "          loaded ping: no answer, grade F (0 probes, 48 timed out)\n"
              "          7 reconnects after failed requests (last: Connection reset by peer (os error 104))\n"
              "Grade     F: no probe was answered under load; calls and games fail while the link is busy\n");
    RunResult r = full_result();
    r.upload.reset();
    r.both = both_phase();
    r.both->upload.reconnects = 1;
    EXPECT_EQ(human_text(r).substr(human_text(r).find("Both")),
              "Both      download 44.10 Mbps  (goodput 42.93 Mbps, 66.0 MB in 12.3 s, 6 streams)\n"
              "          upload   41.80 Mbps  (goodput 39.35 Mbps, 61.0 MB in 12.4 s, 4 streams)\n"
              "          loaded median 110.0 ms, p90 120.0 ms, 545 RPM, grade C (2 probes, 0 timed out)\n"
              "          1 reconnect after failed requests\n"
              "Grade     C: latency rose by 109 ms under load; calls and games may stutter\n");
}

}  // namespace
}  // namespace tachline::client
