// Accuracy on links of known speed, as a home network has them: the client, a router and the
// server in three network namespaces joined by two veth pairs, the router shaping with tbf
// on its two interfaces (towards the client the download rate, towards the server the upload
// rate). Shaping on a sender's own interface would let the kernel's per-socket queue limits
// keep a deep queue mostly empty, which hides bufferbloat in the upload direction.
//
// tbf meters whole frames at egress: a full TCP segment on a 1500-byte MTU carries 1448
// payload bytes in a 1514-byte frame (Ethernet 14, IPv4 20, TCP 20, timestamps 12), so body
// bytes flow at rate x 1448 / 1514. HTTP framing is below 0.01 %. goodput_mbps must come
// close to that, and mbps (the page's figure) close to that x 1.04. The router queues 10 ms:
// a longer queue makes six streams lose packets in bursts, and the time spent recovering
// them is then a real loss of goodput, not an error of the client.
//
// How close: each bound is the spread of the figure over twenty runs on a machine busy with
// other work and twenty on two of its cores, with room. goodput_mbps counts the phase from
// its start, the first round trips and the streams' staggered start included, so it reads a
// little low and never high. The page's mbps averages the live speed of the phase's last
// part, and upload's spreads about twice as wide as download's. The figures' accuracy goal,
// narrower than those spreads, is measured by the benchmark. These tests run alone in a
// plain build (see CMakeLists.txt); UnshapedLink runs the same route in every build.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client_process.hpp"
#include "harness.hpp"

extern char** environ;

namespace tachline::testing {
namespace {

using json = nlohmann::json;

constexpr double payload_share = 1448.0 / 1514.0;
constexpr double overhead_factor = 1.04;

/// The range a measured figure may take, as ratios to its expected value.
struct Range {
    double low, high;
};

/// goodput_mbps: never high, and low by less than a stream's start-up delay would make it.
constexpr Range goodput_range{0.95, 1.01};

void expect_within(double measured, double expected, Range range, const std::string& what) {
    EXPECT_GE(measured, expected * range.low) << what << " " << measured << ", expected " << expected;
    EXPECT_LE(measured, expected * range.high) << what << " " << measured << ", expected " << expected;
}

/// The bytes this namespace's interface has sent, from the kernel's counters.
std::uint64_t sent_bytes(const std::string& device) {
    std::ifstream table("/proc/self/net/dev");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name != device + ":") continue;
        std::uint64_t value = 0;
        for (int i = 0; i <= 8; ++i) fields >> value;  // eight received counters, then bytes sent
        return value;
    }
    ADD_FAILURE() << device << " is not in /proc/self/net/dev";
    return 0;
}

/// A child process sitting in a network namespace of its own, holding it open.
class Namespace {
public:
    Namespace() {
        const char* argv[] = {"unshare", "--net", "sleep", "600", nullptr};
        if (::posix_spawnp(&pid_, "unshare", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            throw std::runtime_error("cannot start unshare");
        }
        const std::string ours = link("/proc/self/ns/net");
        for (int i = 0; i < 200 && (link(path()).empty() || link(path()) == ours); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ~Namespace() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    /// The namespace's file, for nsenter and ip.
    std::string path() const { return "/proc/" + std::to_string(pid_) + "/ns/net"; }
    /// A command line run inside the namespace.
    std::string in(const std::string& command) const { return "nsenter --net=" + path() + " -- " + command; }
    pid_t pid() const { return pid_; }

private:
    static std::string link(const std::string& file) {
        char target[256];
        const ssize_t n = ::readlink(file.c_str(), target, sizeof target);
        return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
    }
    pid_t pid_ = -1;
};

void must(const std::string& command) {
    ASSERT_EQ(run_command(command), 0) << command;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text.append(text.empty() ? "" : " ").append(w);
    return text;
}

/// The test process's own namespace is the router.
class RoutedLink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        client_ = new Namespace;
        server_ns_ = new Namespace;
        const struct {
            Namespace* ns;
            const char *outer, *inner, *net;
        } legs[] = {{client_, "tlr-c", "tlc", "10.78.1"}, {server_ns_, "tlr-s", "tls", "10.78.2"}};
        for (const auto& leg : legs) {
            must(std::string("ip link add ") + leg.outer + " type veth peer name " + leg.inner);
            must(std::string("ip link set ") + leg.inner + " netns " + std::to_string(leg.ns->pid()));
            must(std::string("ip addr add ") + leg.net + ".1/24 dev " + leg.outer);
            must(std::string("ip link set ") + leg.outer + " up");
            must(leg.ns->in("ip link set lo up"));
            must(leg.ns->in(std::string("ip addr add ") + leg.net + ".2/24 dev " + leg.inner));
            must(leg.ns->in(std::string("ip link set ") + leg.inner + " up"));
            must(leg.ns->in(std::string("ip route add default via ") + leg.net + ".1"));
        }
        must("echo 1 > /proc/sys/net/ipv4/ip_forward");
        ::setenv("TACHLINE_SERVER_COMMAND", server_ns_->in(TACHLINE_SERVER_BINARY).c_str(), 1);
        // The client's own command, taken before the first suite puts it into a namespace.
        static const std::string client_words = joined(client_command());
        ::setenv("TACHLINE_CLIENT_COMMAND", client_->in(client_words).c_str(), 1);
        server_ = new ServerProcess;
        server_->wait_until_ready();
    }
    static void TearDownTestSuite() {
        delete server_;
        // Deleting one end takes the pair at once; an ended namespace's ends go a moment later.
        for (const char* dev : {"tlr-c", "tlr-s"}) run_command(std::string("ip link del ") + dev);
        delete server_ns_;
        delete client_;
    }

    /// Shapes the router's interface towards the client and the one towards the server.
    static void shape(int down_mbit, int up_mbit, const char* latency) {
        for (const auto& [dev, mbit] : {std::pair{"tlr-c", down_mbit}, std::pair{"tlr-s", up_mbit}}) {
            must(std::string("tc qdisc replace dev ") + dev + " root tbf rate " + std::to_string(mbit) +
                 "mbit burst 64kb latency " + latency);
        }
    }

    static json run(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = arguments;
        all.insert(all.end(), {"--json", "--no-report", "10.78.2.2"});
        const ClientRun result = run_client(all);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.status == 0 ? json::parse(result.out) : json();
    }

    static inline Namespace* client_ = nullptr;
    static inline Namespace* server_ns_ = nullptr;
    static inline ServerProcess* server_ = nullptr;
};

/// Speeds measured on shaped links: in a plain build only, each test alone.
class ShapedLink : public RoutedLink {};

TEST_F(ShapedLink, GoodputAndMbpsMatchTheShapedRatesInBothDirections) {
    shape(100, 40, "10ms");
    const json j = run({"--duration", "4"});
    ASSERT_FALSE(j.is_null());
    const struct {
        const char* phase;
        double rate;
        Range goodput, mbps;
    } directions[] = {
        // Download's mbps is held close enough that a missing factor (3.8 % low) shows.
        {"download", 100, goodput_range, {0.982, 1.03}},
        {"upload", 40, goodput_range, {0.95, 1.06}},
    };
    for (const auto& d : directions) {
        const double goodput = d.rate * payload_share;
        const json& phase = j[d.phase];
        std::printf("%s: goodput_mbps %.2f (expected %.2f), mbps %.2f (expected %.2f), loaded median %.2f ms\n", d.phase,
                    phase["goodput_mbps"].get<double>(), goodput, phase["mbps"].get<double>(), goodput * overhead_factor,
                    phase["loaded_latency_ms"]["median"].get<double>());
        expect_within(phase["goodput_mbps"].get<double>(), goodput, d.goodput, std::string(d.phase) + " goodput_mbps");
        expect_within(phase["mbps"].get<double>(), goodput * overhead_factor, d.mbps, std::string(d.phase) + " mbps");
    }
}

TEST_F(ShapedLink, ADeepQueueShowsInTheLoadedLatency) {
    shape(40, 40, "200ms");
    const json j = run({"--duration", "3"});
    ASSERT_FALSE(j.is_null());
    const double idle = j["ping_ms"].get<double>();
    for (const char* phase : {"download", "upload"}) {
        const json& loaded = j[phase]["loaded_latency_ms"];
        ASSERT_TRUE(loaded["median"].is_number()) << phase;
        const double median = loaded["median"].get<double>();
        std::printf("%s: idle ping %.3f ms, loaded median %.2f ms, p90 %.2f ms, %d probes, %d timed out, goodput %.2f\n",
                    phase, idle, median, loaded["p90"].get<double>(), loaded["samples"].get<int>(),
                    loaded["timeouts"].get<int>(), j[phase]["goodput_mbps"].get<double>());
        EXPECT_GE(median, 10 * idle) << phase;
        // What waits in the queue or in the client's send buffer has not arrived: it must
        // not count, or a slow link would look faster than its rate.
        EXPECT_LE(j[phase]["goodput_mbps"].get<double>(), 40 * payload_share * 1.02) << phase;
        // A full 200 ms queue at 40 Mbit/s: well above any idle figure of a LAN.
        EXPECT_GE(median, 50) << phase;
    }
}

/// Output of a shell command.
std::string output_of(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

/// How many of the text's sockets show the counter (as ss -i prints it) above the threshold.
int sockets_above(const std::string& sockets, const std::string& counter, std::uint64_t threshold) {
    int count = 0;
    for (std::size_t at = sockets.find(" " + counter + ":"); at != std::string::npos;
         at = sockets.find(" " + counter + ":", at + 1)) {
        count += std::stoull(sockets.substr(at + counter.size() + 2)) > threshold;
    }
    return count;
}

/// The same route without shaping, in every build: a sanitizer build runs the accuracy test's
/// code paths here, where no figure depends on the machine's speed.
class UnshapedLink : public RoutedLink {};

TEST_F(UnshapedLink, EveryStreamCarriesDataAndNoMoreIsCountedThanTheRouterCarried) {
    for (const char* dev : {"tlr-c", "tlr-s"}) run_command(std::string("tc qdisc del dev ") + dev + " root 2>/dev/null");
    const std::uint64_t towards_client = sent_bytes("tlr-c"), towards_server = sent_bytes("tlr-s");
    // The server's connections, looked at ten times a second: the most that have sent (in
    // the download) or received (in the upload) more than a probe ever moves.
    constexpr std::uint64_t bulk = 256 << 10;
    std::atomic<bool> running{true};
    int most_sending = 0, most_receiving = 0;
    std::thread watcher([&] {
        const std::string command = server_ns_->in("ss -Htin state established '( sport = :3000 )'");
        while (running) {
            const std::string sockets = output_of(command);
            most_sending = std::max(most_sending, sockets_above(sockets, "bytes_acked", bulk));
            most_receiving = std::max(most_receiving, sockets_above(sockets, "bytes_received", bulk));
            std::this_thread::sleep_for(100ms);
        }
    });
    const json j = run({"--duration", "3"});
    running = false;
    watcher.join();
    ASSERT_FALSE(j.is_null());
    const struct {
        const char* phase;
        std::uint64_t carried;
        int streams_seen;
    } directions[] = {{"download", sent_bytes("tlr-c") - towards_client, most_sending},
                      {"upload", sent_bytes("tlr-s") - towards_server, most_receiving}};
    for (const auto& d : directions) {
        const json& phase = j[d.phase];
        const auto bytes = phase["bytes"].get<std::uint64_t>();
        const double seconds = phase["seconds"].get<double>();
        std::printf("%s: %llu body bytes in %.2f s, %llu bytes through the router, %d streams seen\n", d.phase,
                    static_cast<unsigned long long>(bytes), seconds, static_cast<unsigned long long>(d.carried),
                    d.streams_seen);
        EXPECT_EQ(d.streams_seen, 6) << d.phase;
        EXPECT_EQ(phase["streams"], 6) << d.phase;
        EXPECT_GT(bytes, 0u) << d.phase;
        // Body bytes counted are bytes that arrived: the router carried them, headers on top.
        EXPECT_LT(bytes, d.carried) << d.phase;
        EXPECT_GE(seconds, 3.0) << d.phase;
        EXPECT_NEAR(phase["goodput_mbps"].get<double>(), bytes * 8 / seconds / 1e6, 1e-6) << d.phase;
        EXPECT_GT(phase["mbps"].get<double>(), 0) << d.phase;
        EXPECT_EQ(phase["loaded_latency_ms"]["timeouts"], 0) << d.phase;
    }
}

}  // namespace
}  // namespace tachline::testing
