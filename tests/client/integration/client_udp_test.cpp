// The UDP stream against the real server in this test's private network namespace: a clean
// idle stream, UDP made unavailable three ways (the rest of the test runs and passes), and
// loss made in one direction by nftables, found in that direction alone.
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness/client_process.hpp"
#include "harness/fake_server.hpp"
#include "harness/harness.hpp"
#include "harness/server_fixture.hpp"

namespace tachline::testing {
namespace {

using json = nlohmann::json;

class UdpStream : public ServerSuite {
protected:
    void TearDown() override {
        run_command("nft delete table inet udp_test 2>/dev/null");
        ServerSuite::TearDown();
    }
    /// Drops the datagrams the rule's match selects, in this namespace only.
    static void drop(const std::string& match) {
        for (const std::string& command :
             {std::string("nft add table inet udp_test"),
              std::string("nft add chain inet udp_test out '{ type filter hook output priority 0; }'"),
              "nft add rule inet udp_test out " + match + " drop"}) {
            ASSERT_EQ(run_command(command), 0) << command;
        }
    }
    static json run_json(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--json", "--no-report", "127.0.0.1"});
        const ClientRun run = run_client(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        return json::parse(run.out);
    }
};

TEST_F(UdpStream, AnIdleStreamLosesNothingAndTimesItsRoundTrips) {
    // 1 s of one datagram every 20 ms: 50 of them.
    const json j = run_json({"--test", "loss", "--udp-idle", "1"});
    ASSERT_TRUE(j["udp_idle"].is_object()) << j.dump();
    const json& u = j["udp_idle"];
    EXPECT_TRUE(j["udp_error"].is_null());
    EXPECT_EQ(u["sent"], 50);
    EXPECT_EQ(u["loss_up_pct"], 0);
    EXPECT_EQ(u["loss_down_pct"], 0);
    EXPECT_EQ(u["loss_from_tally"], true);
    EXPECT_EQ(u["longest_loss_run"], 0);
    EXPECT_EQ(u["late"], 0);
    EXPECT_EQ(u["duplicated"], 0);
    ASSERT_TRUE(u["rtt_ms"].is_object());
    const double median = u["rtt_ms"]["median"], p90 = u["rtt_ms"]["p90"], p99 = u["rtt_ms"]["p99"];
    EXPECT_GT(median, 0);
    EXPECT_LE(median, p90);
    EXPECT_LE(p90, p99);
    EXPECT_LT(p99, 1000);
    for (const char* key : {"jitter_up_ms", "jitter_down_ms", "ipdv_up_p99_ms", "ipdv_down_p99_ms"}) {
        EXPECT_TRUE(u[key].is_number()) << key;
    }
    EXPECT_TRUE(j["download"].is_null() && j["upload"].is_null()) << "the idle stream alone";
    // A stream shorter than one interval still sends one datagram, and ends.
    const json one = run_json({"--test", "loss", "--udp-idle", "0.001"});
    ASSERT_TRUE(one["udp_idle"].is_object()) << one.dump();
    EXPECT_EQ(one["udp_idle"]["sent"], 1);
}

TEST_F(UdpStream, DatagramsDroppedOnTheWayAreNoFailureAndTheTransferPhaseRuns) {
    drop("udp dport 3000");
    const json j = run_json({"--test", "download", "-t", "1", "--udp-idle", "0.2"});
    EXPECT_TRUE(j["udp_idle"].is_null());
    EXPECT_EQ(j["udp_error"], "no answer to 10 UDP datagrams to port 3000 (a firewall, or a server that does not answer UDP)");
    ASSERT_TRUE(j["download"].is_object());
    EXPECT_GT(j["download"]["bytes"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(j["download"]["udp"].is_null());
    EXPECT_EQ(j["download"]["udp_error"].get<std::string>().rfind("no answer to ", 0), 0u) << j["download"]["udp_error"];
    EXPECT_TRUE(j["error"].is_null());
}

TEST_F(UdpStream, AServerWithoutUdpSaysSoInOneLine) {
    // An older Tachline answers GET /udp with a 404 as any unknown path; one whose UDP socket
    // could not be bound with a 503. The probes are answered either way.
    const struct {
        std::string answer, reason;
    } servers[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nNot Found",
         "the server does not offer UDP (GET /udp answered 404: an older Tachline)"},
        {"HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 47\r\n\r\n"
         "{\"error\":\"UDP is not available on this server\"}",
         "the server's UDP socket is not available (GET /udp answered 503)"},
    };
    for (const auto& server : servers) {
        FakeServer fake(empty_200, server.answer);
        const std::string address = "127.0.0.1:" + std::to_string(fake.port());
        const ClientRun run = run_client({"--test", "loss", "--udp-idle", "1", "--no-report", address});
        EXPECT_EQ(run.status, 0) << run.err;
        // One line, however the terminal's width breaks it.
        // Copied piece by piece: GCC 12 takes replace() in place for an overlapping copy (-Wrestrict).
        std::string joined;
        for (std::size_t from = 0;;) {
            const std::size_t at = run.out.find("\n          ", from);
            joined.append(run.out, from, at == std::string::npos ? std::string::npos : at - from);
            if (at == std::string::npos) break;
            joined += ' ';
            from = at + 11;
        }
        EXPECT_NE(joined.find("\nIdle      UDP not measured: " + server.reason + "\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
        const ClientRun in_json = run_client({"--test", "loss", "--udp-idle", "1", "--no-report", "--json", address});
        EXPECT_EQ(in_json.status, 0) << in_json.err;
        const json j = json::parse(in_json.out);
        EXPECT_TRUE(j["udp_idle"].is_null());
        EXPECT_EQ(j["udp_error"], server.reason);
    }
}

TEST_F(UdpStream, CtrlCInTheIdleStreamEndsTheRunAtOnce) {
    if (client_under_wine()) GTEST_SKIP() << "Wine does not turn SIGINT into a console event";
    const auto start = std::chrono::steady_clock::now();
    const auto run = run_client({"--udp-idle", "20", "--json", "--no-report", "127.0.0.1"}, 60s, 1000ms,
                                [](pid_t pid) { ::kill(pid, SIGINT); });
    EXPECT_EQ(run.status, 130);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(run.err, "tachline-client: interrupted in the udp phase\n");
    const json j = json::parse(run.out);
    EXPECT_TRUE(j["ping_ms"].is_number());
    EXPECT_EQ(j["error"], json::parse(R"({"phase": "udp", "message": "interrupted"})"));
}

/// nftables drops one datagram in 100 (every hundredth by its own count, so the figure is
/// exact) in one direction; the loss shows in that direction alone.
struct OneWayLoss {
    const char* name;
    std::string match;
    bool up;
};

class OneWay : public UdpStream, public ::testing::WithParamInterface<OneWayLoss> {};

TEST_P(OneWay, LossLandsInTheDirectionItWasMadeIn) {
    drop(GetParam().match + " numgen inc mod 100 == 0");
    // 2,000 datagrams, one every millisecond.
    const json j = run_json({"--test", "loss", "--udp-idle", "2", "--udp-interval", "1", "--udp-size", "64"});
    ASSERT_TRUE(j["udp_idle"].is_object()) << j.dump();
    const json& u = j["udp_idle"];
    EXPECT_EQ(u["sent"], 2000);
    const double lossy = u[GetParam().up ? "loss_up_pct" : "loss_down_pct"];
    const double clean = u[GetParam().up ? "loss_down_pct" : "loss_up_pct"];
    EXPECT_NEAR(lossy, 1.0, 0.1) << u.dump();
    EXPECT_EQ(clean, 0) << u.dump();
    EXPECT_EQ(u["longest_loss_run"], 1);
}

INSTANTIATE_TEST_SUITE_P(Directions, OneWay,
                         ::testing::Values(OneWayLoss{"TowardsTheServer", "udp dport 3000", true},
                                           OneWayLoss{"TowardsTheClient", "udp sport 3000", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tachline::testing
