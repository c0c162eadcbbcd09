/*
 * Builds RunResult values by hand and checks what the client makes of them: the target of the
 * report request, the JSON line, the aligned text for people, the SVG plot and the time stamps.
 * Most tests start from full_result() or rising(), change the fields that matter and render again,
 * so a fixture's numbers decide many expected strings at once. No test measures anything or
 * contacts a server. The grade is followed through text, JSON and plot, which must agree on it.
 * Rounding differs between the outputs, and the expected strings fix it for each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "client/meter/run_result.hpp"
#include "client/options.hpp"
#include "client/output/result_text.hpp"
#include "client/output/run_plot.hpp"

namespace tachline::client {
namespace {

// A finished test with a good download and an upload on which no probe was answered. The upload
// therefore decides the grade, and tests that want the download's A+ have to remove it. Each call
// returns a fresh value that the caller may change.
RunResult full_result() {
    RunResult r;
    // Milliseconds since the Unix epoch and the local offset in minutes: 60 gives +01:00 in the
    // JSON.
    r.started = {1798911000123, 60};
    r.duration_s = 12;
    // The phases the test set out to run. Compared with the results present, they tell a phase
    // that was lost from one that was never asked for.
    r.planned = {"download", "upload"};
    r.server = "http://192.168.1.2:3000/";
    r.latency = LatencyResult{0.04, 0.011};
    // The summary counts given below, 40 answered and 1 timed out, deliberately differ from the
    // four probes listed. Outputs that quote counts show 41 probes, while the grade and the RPM
    // follow the list.
    PhaseResult download{941.3749, 1'411'200'000, 12.1, 6, {}};
    // Three answered probes and a time-out: none trimmed, mean 2 ms; median 2 ms, 1.96 above the ping.
    download.loaded = {{1.5, 2.25}, 40, 1, {{0.31, 1.0}, {0.562, 3.0}, {0.813, std::nullopt}, {1.2, 2.0}}};
    download.series = {{0.1, 0}, {0.2, 512.5}, {0.3, 941.375}};
    r.download = download;
    // The stored rate and the goodput are separate figures: 2,000 bytes in 12 s is about 0.0013
    // Mbps, printed as 0.001 beside the measured 0.004.
    r.upload = PhaseResult{0.004, 2'000, 12.0, 6, {{}, 0, 48}, 7, "Connection reset by peer (os error 104)"};
    // One probe every 250 ms, from 0 to 11.75 s, matching the 48 time-outs in the summary.
    for (int i = 0; i < 48; ++i) r.upload->loaded.probes.push_back({0.25 * i, std::nullopt});
    r.report_sent = true;
    return r;
}

/// Both directions at once on a link with a deep queue: 110 ms median, C.
BothResult both_phase() {
    // The directions differ in rate, bytes, length and stream count, so a mix-up between them
    // changes the output. The probes belong to the phase as a whole and are held once, outside
    // both.
    BothResult both{PhaseResult{44.1, 66'000'000, 12.3, 6, {}}, PhaseResult{41.8, 61'000'000, 12.4, 4, {}}, {}};
    both.download.series = {{0.1, 10}, {0.2, 44.1}};
    both.upload.series = {{0.1, 0}, {0.2, 20}, {0.3, 41.8}};
    both.loaded = {{110, 120}, 2, 0, {{0.4, 100.0}, {0.65, 120.0}}};
    return both;
}

// An ordered_json keeps the order of the text, so comparing this list checks the order of the keys
// as well as their names. A plain json would sort them.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// A ping of 0.04 ms goes out as 0.1, not 0.0, and 3.45 as 3.5. Rates have two decimals, so the
// upload that ran reads 0.00, while one that did not run is a bare 0. With no answered upload
// probe there is no loadedUp either.
TEST(ReportTarget, ThePagesQueryWithItsRounding) {
    EXPECT_EQ(result_request_target(full_result()),
              "/result?ping=0.1&download=941.37&upload=0.00&downloadBytes=1411200000&uploadBytes=2000"
              // the measured figures as the client prints them; no RPM where no probe was answered
              "&jitter=0.01&loadedDown=1.5&grade=F");
    RunResult ping_only;
    ping_only.latency = LatencyResult{3.45, 0.2};
    EXPECT_EQ(result_request_target(ping_only), "/result?ping=3.5&download=0&upload=0&downloadBytes=0&uploadBytes=0&jitter=0.20");
    // The download's own grade alone: A+, its '+' escaped for the query.
    RunResult download_only = full_result();
    // The upload leaves the plan too; otherwise the test would count as incomplete, with a phase
    // missing. The remaining RPM is 60000 divided by the mean of 1, 3 and 2 ms, which is 30000.
    download_only.upload.reset();
    download_only.planned = {"download"};
    EXPECT_EQ(result_request_target(download_only),
              "/result?ping=0.1&download=941.37&upload=0&downloadBytes=1411200000&uploadBytes=0"
              "&jitter=0.01&loadedDown=1.5&grade=A%2B&rpm=30000");
}

TEST(ReportTarget, ALabelComesLastPercentEncoded) {
    RunResult ping_only;
    ping_only.latency = LatencyResult{3.45, 0.2};
    // A space becomes %20 and a plus sign %2B, as a bare "+" may be read as a space in a query.
    // The accented letter is escaped as its two UTF-8 bytes, and the tilde needs no escape.
    EXPECT_EQ(result_request_target(ping_only, "a b&c=d+é~"),
              "/result?ping=3.5&download=0&upload=0&downloadBytes=0&uploadBytes=0&jitter=0.20"
              "&label=a%20b%26c%3Dd%2B%C3%A9~");
}

TEST(ReportTarget, TheTestIdFollowsTheLabelWhereTheUploadRan) {
    EXPECT_EQ(result_request_target(full_result(), "hall", "0123abcd"),
              "/result?ping=0.1&download=941.37&upload=0.00&downloadBytes=1411200000&uploadBytes=2000"
              "&jitter=0.01&loadedDown=1.5&grade=F&label=hall&id=0123abcd");
    // no upload ran: the server has nothing of the test to count
    RunResult download_only = full_result();
    download_only.upload.reset();
    download_only.planned = {"download"};
    // The id is passed here as well; it is the absence of an upload that keeps it out.
    EXPECT_EQ(result_request_target(download_only, "", "0123abcd").find("id="), std::string::npos);
}

TEST(JsonText, ExactlyTheDocumentedKeys) {
    const std::string text = json_text(full_result());
    ASSERT_EQ(text.back(), '\n');
    // The only line break is the last character, so the output of one run can be read or appended
    // as one line.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
    // Keys without a value are still written, as null. A reader can rely on the full set being
    // there, in this order.
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"client", "time", "duration_s", "server", "ping_ms", "jitter_ms", "udp_idle",
                                                    "udp_error", "download", "upload", "both", "grade", "grade_summary",
                                                    "report_sent", "error"}));
    EXPECT_EQ(j["client"], user_agent());
    EXPECT_EQ(j["time"], nlohmann::ordered_json::parse(R"({"iso8601": "2027-01-02T18:30:00.123+01:00", "epoch_s": 1798911000.123})"));
    EXPECT_EQ(j["duration_s"], 12.0);
    EXPECT_EQ(j["server"], "http://192.168.1.2:3000/");
    EXPECT_DOUBLE_EQ(j["ping_ms"].get<double>(), 0.04);
    EXPECT_DOUBLE_EQ(j["jitter_ms"].get<double>(), 0.011);
    EXPECT_EQ(j["report_sent"], true);
    EXPECT_TRUE(j["error"].is_null());

    const nlohmann::ordered_json& d = j["download"];
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"mbps", "goodput_mbps", "bytes", "seconds", "streams", "loaded_latency_ms",
                                                    "reconnects", "series", "responsiveness_rpm", "grade", "udp",
                                                    "udp_error"}));
    // No UDP stream ran: neither figures nor a reason.
    EXPECT_TRUE(j["udp_idle"].is_null() && j["udp_error"].is_null() && d["udp"].is_null() && d["udp_error"].is_null());
    // Rates are cut to two decimals here: the fixture holds 941.3749.
    EXPECT_EQ(d["mbps"].get<double>(), 941.37);
    EXPECT_EQ(d["goodput_mbps"].get<double>(), 933.02) << "1411.2 MB in 12.1 s";
    EXPECT_EQ(d["bytes"].get<std::uint64_t>(), 1'411'200'000u);
    EXPECT_EQ(d["streams"], 6);
    EXPECT_EQ(d["reconnects"], 0);
    EXPECT_EQ(j["upload"]["reconnects"], 7);
    EXPECT_EQ(d["loaded_latency_ms"], nlohmann::ordered_json::parse(R"({"median":1.5,"p90":2.25,"samples":40,"timeouts":1,
        "probes":[{"t":0.31,"ms":1.0},{"t":0.562,"ms":3.0},{"t":0.813,"ms":null},{"t":1.2,"ms":2.0}]})"));
    EXPECT_EQ(d["series"], nlohmann::ordered_json::parse(R"([{"t":0.1,"mbps":0},{"t":0.2,"mbps":512.5},{"t":0.3,"mbps":941.375}])"));
    EXPECT_EQ(d["responsiveness_rpm"], 30000);
    // A whole number must be written as an integer; the comparison above would also accept
    // 30000.0.
    EXPECT_TRUE(d["responsiveness_rpm"].is_number_integer());
    EXPECT_EQ(d["grade"], "A+");
    // With no probe answered, the median is null rather than 0, which would read as a perfect
    // round trip. The time-outs and the list of probes stay.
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
    // There is no rise to quote without a loaded median, so rise_ms is null although the phase has
    // a grade.
    EXPECT_EQ(j["grade_summary"], nlohmann::ordered_json::parse(R"({"grade": "F", "phases": ["download", "upload"],
        "complete": true, "quoted_phase": "upload", "rise_ms": null,
        "text": "F: no probe was answered during upload; calls and games fail while the link is busy"})"));
    EXPECT_TRUE(j["both"].is_null());
}

/// A stream of 1000 with 5 lost up, 20 lost down, two late, one reordered, no duplicate.
udp::Outcome udp_stream() {
    udp::Figures f;
    f.sent = 1000;
    f.lost_up = 5;
    f.lost_down = 20;
    f.loss_up_pct = 0.5;
    // The share lost on the way down is taken from the 995 probes that reached the server, not
    // from the 1000 sent: 20 of 995 is 2.01 %.
    f.loss_down_pct = 100.0 * 20 / 995;
    f.tallied = true;
    f.longest_loss_run = 3;
    f.reordered = 1;
    f.late = 2;
    f.rtt_ms = udp::RttSummary{12.3456, 20.5, 31.25};
    f.jitter_up_ms = 1.23456;
    f.jitter_down_ms = 0.5;
    f.ipdv_up_p99_ms = 4.5;
    f.ipdv_down_p99_ms = 2.25;
    // These times, and the first number of each pair below, are milliseconds from the start of the
    // stream. The 250 in the outcome is where that start lies within the phase.
    f.lost_ms = {100, 120};
    f.jitter_up_series = {{20, 0.1}, {40, 0.2}};
    f.jitter_down_series = {{20, 0.05}};
    return {f, "", 250, false};
}

TEST(JsonText, EveryFigureInItsShortestForm) {
    // 2.200461 s is one of the values the JSON library writes with 17 digits.
    RunResult r = full_result();
    // A value for which plain serialisation gives a long tail of digits; the text must hold the
    // short form, and parsing it must give back the same double.
    r.download->seconds = 2.200461;
    const std::string text = json_text(r);
    EXPECT_NE(text.find(R"("seconds":2.200461,)"), std::string::npos) << text;
    // The search covers the whole line, so seven decimals in any figure fail the test, not only in
    // the one set above.
    EXPECT_FALSE(std::regex_search(text, std::regex(R"([0-9]\.[0-9]{7})"))) << text;
    // whole figures keep their ".0", and strings are left as they are
    EXPECT_NE(text.find(R"("duration_s":12.0,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("server":"http://192.168.1.2:3000/")"), std::string::npos) << text;
    EXPECT_EQ(nlohmann::ordered_json::parse(text)["download"]["seconds"].get<double>(), 2.200461);
}

TEST(JsonText, TheUdpStreamsFiguresOrWhyThereAreNone) {
    RunResult r = full_result();
    r.udp_idle = udp_stream();
    // An outcome without figures carries the reason instead. It must come out under udp_error
    // while udp stays null.
    r.download->udp = udp::Outcome{std::nullopt, "the server does not offer UDP (GET /udp answered 404: an older Tachline)"};
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(json_text(r));
    // Loss is rounded to two decimals and times to three: 12.3456 ms becomes 12.346 and 1.23456
    // becomes 1.235.
    EXPECT_EQ(j["udp_idle"], nlohmann::ordered_json::parse(R"({"sent":1000,"loss_up_pct":0.5,"loss_down_pct":2.01,
        "loss_from_tally":true,"longest_loss_run":3,"reordered":1,"duplicated":0,"late":2,
        "rtt_ms":{"median":12.346,"p90":20.5,"p99":31.25},"jitter_up_ms":1.235,"jitter_down_ms":0.5,
        "ipdv_up_p99_ms":4.5,"ipdv_down_p99_ms":2.25})"));
    EXPECT_TRUE(j["udp_error"].is_null());
    EXPECT_TRUE(j["download"]["udp"].is_null());
    EXPECT_EQ(j["download"]["udp_error"], "the server does not offer UDP (GET /udp answered 404: an older Tachline)");
    // Both null means that no stream ran, which differs from one that ran and failed, where
    // udp_error holds a text.
    EXPECT_TRUE(j["upload"]["udp"].is_null() && j["upload"]["udp_error"].is_null()) << "not run";
    // Nothing came back in time: the figures of time are null, the counts stay.
    udp::Outcome silent = udp_stream();
    // Clears the round trips, jitter and delay variation but keeps the counts, so the object
    // itself must still be written.
    silent.figures->rtt_ms.reset();
    silent.figures->jitter_up_ms = silent.figures->jitter_down_ms = std::nullopt;
    silent.figures->ipdv_up_p99_ms = silent.figures->ipdv_down_p99_ms = std::nullopt;
    r.udp_idle = silent;
    const nlohmann::ordered_json k = nlohmann::ordered_json::parse(json_text(r));
    EXPECT_TRUE(k["udp_idle"]["rtt_ms"].is_null() && k["udp_idle"]["jitter_up_ms"].is_null() &&
                k["udp_idle"]["ipdv_down_p99_ms"].is_null());
    EXPECT_EQ(k["udp_idle"]["sent"], 1000);
}

TEST(HumanText, OneUdpLinePerPhaseOrWhyNot) {
    RunResult r = full_result();
    r.udp_idle = udp_stream();
    r.download->udp = udp::Outcome{std::nullopt, "no answer to 600 UDP datagrams to port 3000 (a firewall, or a server that "
                                                 "does not answer UDP)"};
    r.upload->udp = udp_stream();
    // Without the server's tally the split between up and down rests on the running count, and the
    // line has to say so.
    r.upload->udp->figures->tallied = false;
    // Wide enough that no line is broken, so whole phrases can be searched for.
    const std::string text = human_text(r, 200);
    // Late and reordered answers are listed because they are not 0; the duplicates are 0 and are
    // left out. The small figures keep two decimals, the larger ones fewer.
    EXPECT_NE(text.find("\nIdle      UDP loss 0.50 % up, 2.0 % down (1000 sent), rtt 12.3 ms (p99 31.3 ms), jitter 1.2 ms "
                        "up, 0.50 ms down, 2 late, 1 reordered\nDownload"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n          UDP not measured: no answer to 600 UDP datagrams to port 3000 (a firewall, or a server "
                        "that does not answer UDP)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("(1000 sent, split by the running count)"), std::string::npos) << text;
}

TEST(RunPlot, TheUdpStreamsTimesAreSecondsFromThePhaseStart) {
    RunResult r = full_result();
    r.download->udp = udp_stream();
    const plot::Plot p = run_plot(r);
    ASSERT_FALSE(p.phases.empty());
    // The stream started 250 ms into the phase.
    EXPECT_EQ(p.phases[0].udp_lost_t, (std::vector<double>{0.35, 0.37}));
    // A point at 20 ms in a stream that began at 250 ms lies at 0.27 s on the phase's time axis.
    EXPECT_EQ(p.phases[0].jitter_up, (std::vector<std::pair<double, double>>{{0.27, 0.1}, {0.29, 0.2}}));
    EXPECT_EQ(p.phases[0].jitter_down, (std::vector<std::pair<double, double>>{{0.27, 0.05}}));
    const std::string svg = plot::plot_svg(p);
    EXPECT_NE(svg.find("class=\"udp-loss\""), std::string::npos);
    EXPECT_NE(svg.find("class=\"jitter\""), std::string::npos);
    EXPECT_NE(svg.find(">UDP lost<"), std::string::npos);
}

TEST(JsonText, TheBothPhaseHasEachDirectionAndOneLoadedLatency) {
    RunResult r = full_result();
    r.upload.reset();
    r.planned = {"download", "both"};
    r.both = both_phase();
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(json_text(r));
    const nlohmann::ordered_json& both = j["both"];
    EXPECT_EQ(keys_of(both),
              (std::vector<std::string>{"download", "upload", "loaded_latency_ms", "responsiveness_rpm", "grade", "udp", "udp_error"}));
    // A direction has only its throughput figures. Latency, grade and UDP results stand beside the
    // two, since both directions load the link during the same probes.
    for (const char* direction : {"download", "upload"}) {
        EXPECT_EQ(keys_of(both[direction]),
                  (std::vector<std::string>{"mbps", "goodput_mbps", "bytes", "seconds", "streams", "series"}))
            << direction;
    }
    EXPECT_EQ(both["download"]["mbps"].get<double>(), 44.1);
    // 61 million bytes are 488 Mbit; over 12.4 s that is 39.35 Mbps.
    EXPECT_EQ(both["upload"]["goodput_mbps"].get<double>(), 39.35) << "61 MB in 12.4 s";
    EXPECT_EQ(both["upload"]["streams"], 4);
    EXPECT_EQ(both["upload"]["series"].size(), 3u);
    EXPECT_EQ(both["download"]["series"][1], nlohmann::ordered_json::parse(R"({"t":0.2,"mbps":44.1})"));
    EXPECT_EQ(both["loaded_latency_ms"]["probes"].size(), 2u);
    EXPECT_EQ(both["loaded_latency_ms"]["median"], 110.0);
    // 60000 / 110 ms; 110 - 0.04 ms above the ping is C, worse than the download's A+.
    EXPECT_EQ(both["responsiveness_rpm"], 545);
    EXPECT_EQ(both["grade"], "C");
    EXPECT_EQ(j["grade"], "C");
    EXPECT_EQ(j["grade_summary"]["quoted_phase"], "both");
    // The idle ping of 0.04 ms is subtracted from the loaded median of 110 ms. The JSON keeps the
    // decimals that the sentence drops.
    EXPECT_EQ(j["grade_summary"]["rise_ms"], 109.96);
    // The report carries the phase's own figures when the both-directions phase ran alone.
    r.download.reset();
    // The both-directions phase's round trips stand for each direction that did not run alone.
    EXPECT_EQ(result_request_target(r), "/result?ping=0.1&download=44.10&upload=41.80&downloadBytes=66000000&uploadBytes=61000000"
                                        "&jitter=0.01&loadedDown=110&loadedUp=110&grade=C&rpm=545&both=1");
}

TEST(JsonText, NoIdlePingOrNoProbeMeansNoGrade) {
    RunResult r = full_result();
    r.upload.reset();
    // The stored median of 1.5 ms is still there, yet grade and RPM must vanish: they are worked
    // out from the list of probes.
    r.download->loaded.probes.clear();
    nlohmann::json j = nlohmann::json::parse(json_text(r));
    EXPECT_TRUE(j["download"]["grade"].is_null());
    EXPECT_TRUE(j["download"]["responsiveness_rpm"].is_null());
    EXPECT_TRUE(j["grade"].is_null());
    r = full_result();
    // A grade measures the rise above the idle ping, so without one there is nothing to compare.
    // The RPM needs only the loaded round trips.
    r.latency.reset();
    j = nlohmann::json::parse(json_text(r));
    EXPECT_TRUE(j["download"]["grade"].is_null());
    EXPECT_EQ(j["download"]["responsiveness_rpm"], 30000) << "the RPM needs no idle ping";
    EXPECT_TRUE(j["grade"].is_null());
}

TEST(JsonText, AFailedRunKeepsWhatFinishedAndNamesThePhaseThatFailed) {
    RunResult r = full_result();
    // The upload stays in the plan but has no result, as after a run that broke off during it.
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
    // With neither a server nor a finished phase there is nothing to print, not even a heading.
    EXPECT_EQ(human_text(none), "");
}

TEST(JsonText, PhasesNotRunAndNoLatencyAreNull) {
    RunResult r;
    // Only the server is known, as before any measurement; absent results must be null instead of
    // zeros that look measured.
    r.server = "http://h:3000/";
    const nlohmann::json j = nlohmann::json::parse(json_text(r));
    EXPECT_TRUE(j["ping_ms"].is_null());
    EXPECT_TRUE(j["jitter_ms"].is_null());
    EXPECT_TRUE(j["download"].is_null());
    EXPECT_TRUE(j["upload"].is_null());
    EXPECT_EQ(j["report_sent"], false);
}

// The text has rounding of its own: 941.3749 becomes 941.4, while the tiny 0.004 keeps its three
// decimals. The 41 probes are the 40 answered and the 1 timed out from the summary.
TEST(HumanText, AlignedLines) {
    // 80 columns: the lines that do not fit are broken between words, a figure beside its unit.
    EXPECT_EQ(human_text(full_result()),
              "Server    http://192.168.1.2:3000/\n"
              "Ping      0.04 ms  (jitter 0.01 ms)\n"
              "Download  941.4 Mbps  (goodput 933.0 Mbps, 1411.2 MB in 12.1 s, 6 streams)\n"
              "          loaded median 1.5 ms, p90 2.3 ms (41 probes, 1 timed out)\n"
              "          responsiveness 30000 RPM, grade A+\n"
              "Upload    0.004 Mbps  (goodput 0.001 Mbps, 0.0 MB in 12.0 s, 6 streams)\n"
              "          loaded ping: no answer (48 probes, 48 timed out)\n"
              "          grade F\n"
              "          7 reconnects after failed requests (last: Connection reset by peer\n"
              "          (os error 104))\n"
              "Grade     F: no probe was answered during upload; calls and games fail while\n"
              "          the link is busy\n");
    RunResult r = full_result();
    r.upload.reset();
    r.planned = {"download", "both"};
    r.both = both_phase();
    // One reconnect in either direction counts for the phase: it gets a single line, in the
    // singular, and with no cause stored there is no "(last: ...)" after it.
    r.both->upload.reconnects = 1;
    // No probe timed out: no count of them.
    EXPECT_EQ(human_text(r).substr(human_text(r).find("Both")),
              "Both      download 44.1 Mbps  (goodput 42.9 Mbps, 66.0 MB in 12.3 s, 6 streams)\n"
              "          upload   41.8 Mbps  (goodput 39.4 Mbps, 61.0 MB in 12.4 s, 4 streams)\n"
              "          loaded median 110 ms, p90 120 ms\n"
              "          responsiveness 545 RPM, grade C\n"
              "          1 reconnect after failed requests\n"
              "Grade     C: latency rose by 109 ms during download and upload at once; calls\n"
              "          and games may stutter\n");
}

/// The words of a text, whatever lines they stand on.
std::vector<std::string> words_of(const std::string& text) {
    // Reading with >> skips line breaks and indentation alike, so two wrappings of the same text
    // give equal lists as long as no word was cut.
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

/// Terminal columns of a line, two for a code point beyond ASCII.
std::size_t columns_of(const std::string& line) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (byte < 0x80) {
            ++columns;
        } else if ((byte & 0xC0) != 0x80) {
            // Only the first byte of a UTF-8 sequence adds columns; the bytes that follow have 10
            // as their top bits and are passed over. A three-byte Chinese character thus counts 2.
            // A narrow accented letter counts 2 as well, so the width is overestimated, not
            // underestimated.
            columns += 2;
        }
    }
    return columns;
}

TEST(HumanText, EveryLineFitsTheTerminalAndNoWordIsBroken) {
    RunResult reconnecting = full_result();
    // The Chinese sentence has no spaces and is one word of 17 characters, 34 columns. At a width
    // of 40, only 29 columns remain after the indent, so it has to be split.
    reconnecting.upload->reconnect_cause = "由于目标计算机积极拒绝，无法连接。 (os error 10061)";
    RunResult both = full_result();
    both.planned.push_back("both");
    both.both = both_phase();
    RunResult fast = full_result();
    // Large figures lengthen the throughput line and move the places where it breaks.
    fast.download->mbps = 113685;
    fast.download->bytes = 26'629'600'000;
    const struct {
        const char* name;
        RunResult result;
    } results[] = {{"full", full_result()}, {"a cause in Chinese", reconnecting}, {"both", both}, {"fast", fast}};
    for (const auto& [name, result] : results) {
        // At 1000 columns nothing needs breaking, so these words serve as the reference for the
        // narrower widths.
        const std::string wide = human_text(result, 1000);
        for (const std::size_t width : {80u, 60u, 40u}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(width) + " columns");
            const std::string text = human_text(result, width);
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                // One column short: a line that fills the width wraps on some consoles.
                EXPECT_LT(columns_of(line), width) << line;
                // A line either starts with a label in the first column or is indented by the ten
                // columns that labels take.
                EXPECT_TRUE(line.rfind("          ", 0) == 0 || line.front() != ' ') << "continuations at the figures' column";
            }
            // The words can be compared only where none had to be cut; the Chinese cause is cut at
            // the narrow widths.
            if (std::string(name) != "a cause in Chinese") {
                EXPECT_EQ(words_of(text), words_of(wide));
            }
        }
    }
    // A word wider than any line goes in pieces, and no line is left empty.
    RunResult narrow = full_result();
    // An IPv6 address without spaces makes a single word of 53 characters, too long for one line
    // at 40 columns.
    narrow.server = "http://[2001:db8:1234:5678:9abc:def0:1234:5678]:3000/";
    // The range begins well below the ten-column indent, where the usual layout cannot fit but the
    // limit must still hold.
    for (std::size_t width = 3; width <= 100; ++width) {
        for (const RunResult& result : {narrow, reconnecting, both}) {
            const std::string text = human_text(result, width);
            EXPECT_EQ(text.find("\n\n"), std::string::npos) << width;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) EXPECT_LT(columns_of(line), width) << line;
        }
    }
    const std::string text = human_text(narrow, 40);
    // The first line is 39 columns long: ten for the label and 29 for the first piece of the
    // address.
    EXPECT_EQ(text.substr(0, text.find("Ping")), "Server    http://[2001:db8:1234:5678:9a\n          bc:def0:1234:5678]:3000/\n");
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    // The position of the first line break equals the length of the first line, which must stay
    // below the width of 12.
    EXPECT_LE(human_text(narrow, 12).find('\n'), 11u);
}


/// Probes whose median is the ping plus the rise; none answered without one.
LoadedLatency probes_rising(double ping, std::optional<double> rise) {
    std::vector<std::pair<double, std::optional<double>>> sent;
    // The three round trips lie 0.5 ms below, at and 0.5 ms above the target, so the median hits
    // it. With a ping of 1.2 and a rise of 5.4 they are 6.1, 6.6 and 7.1 ms.
    for (int i = 0; i < 3; ++i) sent.emplace_back(250.0 * i, rise ? std::optional(ping + *rise + (i - 1) * 0.5) : std::nullopt);
    return loaded_latency(sent, 1000);
}

/// A test whose phases rose by these (a phase not run: none), the last one planned but lost
/// when not all finished.
RunResult rising(std::optional<std::optional<double>> download, std::optional<std::optional<double>> upload,
                 std::optional<std::optional<double>> both = std::nullopt) {
    RunResult r;
    r.server = "http://h:3000/";
    r.latency = LatencyResult{1.2, 0.1};
    auto add = [&](std::optional<PhaseResult>& slot, const char* name, const std::optional<std::optional<double>>& rise) {
        // The outer optional says whether the phase ran, the inner one whether its probes were
        // answered. A phase that did not run is left out of the plan as well as the results.
        if (!rise) return;
        r.planned.emplace_back(name);
        slot = PhaseResult{50, 75'000'000, 12, 6, probes_rising(1.2, *rise)};
    };
    add(r.download, "download", download);
    add(r.upload, "upload", upload);
    // This phase is stored as a BothResult with one set of probes for two directions, so add()
    // cannot fill it.
    if (both) {
        r.planned.emplace_back("both");
        r.both = BothResult{PhaseResult{50, 75'000'000, 12, 6, {}}, PhaseResult{20, 30'000'000, 12, 6, {}},
                            probes_rising(1.2, *both)};
    }
    return r;
}

std::string last_line(const std::string& text) {
    // Expects a text that ends in a line break and returns the line before it without that break.
    // If it is the only line, rfind() gives npos, and adding 1 wraps to 0, the start of the text.
    const std::size_t end = text.size() - 1;
    return text.substr(text.rfind('\n', end - 1) + 1, end - text.rfind('\n', end - 1) - 1);
}

TEST(TestGrade, TheSentenceQuotesTheLargestRiseOfTheWorstGradeAndNamesItsPhase) {
    // An empty optional<double> converts to a phase that ran without an answer. Writing
    // std::nullopt in its place would empty the outer optional and mean that the phase did not
    // run.
    const std::optional<double> none;
    const struct {
        RunResult result;
        const char* quoted;
        const char* sentence;
    } cases[] = {
        {rising(5.4, 28.3), "upload", "A: latency rose by 28 ms during upload; calls and games stay smooth"},
        {rising(28.3, 5.4), "download", "A: latency rose by 28 ms during download; calls and games stay smooth"},
        // The worst grade decides, not the largest rise of any grade.
        {rising(45.0, 29.0), "download", "B: latency rose by 45 ms during download; calls and games mostly stay smooth"},
        {rising(6.0, 7.0, 120.0), "both", "C: latency rose by 120 ms during download and upload at once; calls and games may stutter"},
        // An unanswered phase is the worst of the F's.
        {rising(450.0, none), "upload", "F: no probe was answered during upload; calls and games fail while the link is busy"},
        {rising(none, 450.0), "download", "F: no probe was answered during download; calls and games fail while the link is busy"},
        {rising(0.4, 0.9), "upload", "A+: latency did not rise under load; calls, games and video stay smooth"},
    };
    // Text, JSON and plot are checked against the same sentence, so a change to its wording or to
    // the choice of phase has to reach all three. The sentence cuts the rise to whole
    // milliseconds: 28.3 reads as 28.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(last_line(human_text(c.result, 200)), std::string("Grade     ") + c.sentence);
        const nlohmann::json j = nlohmann::json::parse(json_text(c.result));
        EXPECT_EQ(j["grade_summary"]["quoted_phase"], c.quoted);
        EXPECT_EQ(j["grade_summary"]["text"], c.sentence);
        EXPECT_EQ(j["grade_summary"]["complete"], true);
        EXPECT_EQ(j["grade"], j["grade_summary"]["grade"]);
        const std::string svg = plot::plot_svg(run_plot(c.result));
        EXPECT_NE(svg.find(std::string("Grade ") + c.sentence), std::string::npos) << svg.substr(0, 1500);
    }
    // The rise quoted is the phase's loaded median less the idle ping, exact.
    EXPECT_EQ(nlohmann::json::parse(json_text(rising(5.4, 28.3)))["grade_summary"]["rise_ms"], 28.3);
}

TEST(TestGrade, ABandsEdgeIsNotMovedByAFloatRemainder) {
    // 32.001 - 2.001 is 29.999999999999996 in doubles: still a rise of 30 ms, a B.
    RunResult r = rising(30.0, std::nullopt);
    r.upload.reset();
    r.planned = {"download"};
    // Replaces the ping of 1.2 ms that rising() set, and the probes below replace those built on
    // it.
    r.latency = LatencyResult{2.001, 0.1};
    r.download->loaded = loaded_latency({{{0, 32.001}, {250, 32.001}, {500, 32.001}}}, 1000);
    EXPECT_EQ(last_line(human_text(r, 200)), "Grade     B: latency rose by 30 ms during download; calls and games mostly stay smooth");
    const nlohmann::json j = nlohmann::json::parse(json_text(r));
    EXPECT_EQ(j["download"]["grade"], "B");
    // Without rounding the difference first, the rise would fall just under 30, read as 29 ms and
    // be graded A instead of B.
    EXPECT_EQ(j["grade_summary"]["rise_ms"], 30.0);
    // The grade shown for a single phase says "under load"; the sentence for the whole test names
    // the phase.
    EXPECT_NE(plot::plot_svg(run_plot(r)).find(">B: latency rose by 30 ms under load;"), std::string::npos);
}

TEST(TestGrade, APartialTestGradesOnlyWhatFinishedAndSaysSo) {
    const struct {
        std::vector<std::string> planned;
        bool with_upload;
        const char* label;
        std::vector<std::string> phases;
    } cases[] = {
        {{"download", "upload"}, false, "Grade (download only) ", {"download"}},
        {{"download", "upload", "both"}, true, "Grade (download and upload only) ", {"download", "upload"}},
        {{"download", "upload"}, true, "Grade     ", {"download", "upload"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RunResult r = rising(5.4, 28.3);
        r.planned = c.planned;
        // Removing the result while leaving the phase in the plan is what makes the test partial.
        // In the second case it is the combined phase that has no result.
        if (!c.with_upload) r.upload.reset();
        // The listed phases all come from the plan, so equal counts mean that none is missing.
        const bool complete = r.planned.size() == c.phases.size();
        if (!complete) r.error = RunError{c.with_upload ? "both" : "upload", "interrupted"};
        const std::string human = human_text(r, 200);
        // Both phases are graded A, so the larger rise is quoted, 28 ms, until the upload is
        // removed and the download's 5 ms remains.
        const std::string quoted = c.with_upload ? "28 ms during upload" : "5 ms during download";
        // The label brings its own padding: a complete test fills the ten columns, while a longer
        // partial label is followed by one space.
        EXPECT_EQ(last_line(human), c.label + ("A: latency rose by " + quoted + "; calls and games stay smooth"));
        const nlohmann::json j = nlohmann::json::parse(json_text(r));
        // The top-level grade is null for a partial test, so a reader cannot take it for a full
        // result. The summary below still gives the A, marked as incomplete.
        EXPECT_EQ(j["grade"], complete ? nlohmann::json("A") : nlohmann::json(nullptr)) << "a test grade needs every phase";
        EXPECT_EQ(j["grade_summary"]["grade"], "A");
        EXPECT_EQ(j["grade_summary"]["phases"], c.phases);
        EXPECT_EQ(j["grade_summary"]["complete"], complete);
        const std::string svg = plot::plot_svg(run_plot(r));
        std::string label = c.label;
        // The plot does not pad its label, so the trailing spaces go and the searches add a single
        // one.
        label = label.substr(0, label.find_last_not_of(' ') + 1);
        EXPECT_NE(svg.find(label + " A: latency rose by " + quoted), std::string::npos) << svg.substr(0, 1500);
        label.front() = 'g';
        EXPECT_NE(svg.find(label + " A"), std::string::npos) << "the summary labels it too";
    }
    // Stopped before any phase finished: no grade at all.
    RunResult r = rising(5.4, 28.3);
    // The idle ping and the plan are still there, but no phase has a result to grade.
    r.download.reset();
    r.upload.reset();
    EXPECT_EQ(human_text(r).find("Grade"), std::string::npos);
    EXPECT_TRUE(nlohmann::json::parse(json_text(r))["grade_summary"].is_null());
}

TEST(JsonText, EveryFigureIsRoundedOneWayAndWrittenWithoutFloatRemainders) {
    RunResult r = full_result();
    // The ping has a remainder that rounding to three decimals removes; the jitter of about 0.0002
    // ms rounds to zero and must still be written as 0.0.
    r.latency = LatencyResult{0.04000000000000001, 0.00019199999999999843};
    r.duration_s = 2.5;
    r.download->seconds = 4.2000968510000005;
    // In doubles this sum is 0.30000000000000004, yet it must be written as 0.3.
    r.download->mbps = 0.1 + 0.2;
    // A LAN's round trips: four answered, one time-out, one sent after the phase's last tick.
    r.download->loaded = loaded_latency(
        {{{10, 0.1603895}, {260, 0.16}, {510, std::nullopt}, {760, 0.2625}, {1010, 0.1612}, {5000, 9.0}}}, 1010);
    // The probe sent at 5000 ms lies past the phase's end at 1010 ms and is dropped. The others
    // are rounded before they are summed up: 0.16, 0.16, 0.161 and 0.263 ms have a median of
    // 0.1605, where the raw values would give 0.1608. Their mean is 0.186 ms.
    const std::string text = json_text(r);
    const nlohmann::json j = nlohmann::json::parse(text);
    const struct {
        const char* key;
        const char* written;
    } figures[] = {
        {"ping_ms", "\"ping_ms\":0.04,"},
        {"jitter_ms", "\"jitter_ms\":0.0,"},
        {"duration_s", "\"duration_s\":2.5,"},
        {"mbps", "\"mbps\":0.3,"},
        {"seconds", "\"seconds\":4.200097,"},
        {"probes", R"("probes":[{"t":0.01,"ms":0.16},{"t":0.26,"ms":0.16},{"t":0.51,"ms":null},{"t":0.76,"ms":0.263},{"t":1.01,"ms":0.161}])"},
        {"median", "\"median\":0.1605,"},
        {"p90", "\"p90\":0.263,"},
        // 60000 / the mean 0.186 ms of the four: a whole number, written as one.
        {"responsiveness_rpm", "\"responsiveness_rpm\":322581,"},
    };
    for (const auto& f : figures) EXPECT_NE(text.find(f.written), std::string::npos) << f.key << "\n" << text;
    // The probes give back their own summary.
    std::vector<double> answered;
    for (const auto& probe : j["download"]["loaded_latency_ms"]["probes"]) {
        if (!probe["ms"].is_null()) answered.push_back(probe["ms"].get<double>());
    }
    std::sort(answered.begin(), answered.end());
    // Four answers have two middle values, whose mean is the median. It matches only because the
    // written summary comes from the rounded probes, not from the raw ones.
    EXPECT_DOUBLE_EQ((answered[1] + answered[2]) / 2, j["download"]["loaded_latency_ms"]["median"].get<double>());
    EXPECT_EQ(j["download"]["loaded_latency_ms"]["samples"], 4);
    EXPECT_EQ(j["download"]["loaded_latency_ms"]["timeouts"], 1);
    // No figure anywhere has more decimals than a microsecond in seconds.
    EXPECT_FALSE(std::regex_search(text, std::regex(R"([0-9]\.[0-9]{7})"))) << text;
}

TEST(WallTime, TheLocalTimeWithItsOffsetAndTheUtcMinute) {
    const struct {
        // Milliseconds since the Unix epoch and an offset in minutes, which may be negative: -570
        // is -09:30.
        WallTime time;
        const char* iso;
        const char* utc;
    } cases[] = {
        {{1798911000123, 60}, "2027-01-02T18:30:00.123+01:00", "2027-01-02 17:30 UTC"},
        {{1798911000123, 0}, "2027-01-02T17:30:00.123+00:00", "2027-01-02 17:30 UTC"},
        {{1798761599999, -300}, "2026-12-31T18:59:59.999-05:00", "2026-12-31 23:59 UTC"},
        // Ahead across midnight and the year, by a quarter hour's offset.
        {{1798761599000, 345}, "2027-01-01T05:44:59.000+05:45", "2026-12-31 23:59 UTC"},
        {{0, -570}, "1969-12-31T14:30:00.000-09:30", "1970-01-01 00:00 UTC"},
    };
    // The offset shifts only the ISO form; the UTC form ignores it. That form drops the seconds
    // instead of rounding, so 23:59:59.999 stays 23:59. At time 0 with a negative offset, the
    // local time lies before 1970, so the date arithmetic must also work below zero.
    for (const auto& c : cases) {
        EXPECT_EQ(iso8601(c.time), c.iso);
        EXPECT_EQ(utc_minute(c.time), c.utc);
    }
}

}  // namespace
}  // namespace tachline::client
