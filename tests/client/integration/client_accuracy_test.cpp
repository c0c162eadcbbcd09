// Accuracy on links of known speed, as a home network has them: the client, a router and the
// server in the shaped-network lab (tests/harness/netlab.sh), the router shaping with tbf
// on its two interfaces (towards the client the download rate, towards the server the upload
// rate). Shaping on a sender's own interface would let the kernel's per-socket queue limits
// keep a deep queue mostly empty, which hides bufferbloat in the upload direction.
//
// tbf meters whole frames at egress, so body bytes flow at the rate times the lab's payload
// share (the TCP payload of a full frame over the frame). HTTP framing is below 0.01 %.
// goodput_mbps must come close to that, and mbps (the page's figure) close to that x 1.04. The router queues 10 ms:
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
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "client/meter/shape.hpp"
#include "harness/client_process.hpp"
#include "harness/harness.hpp"
#include "harness/netlab.hpp"
#include "harness/series_check.hpp"

namespace tachline::testing {
namespace {

using json = nlohmann::json;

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

/// The bytes an interface of the namespace the process holds has sent, from the kernel's counters.
std::uint64_t sent_bytes(pid_t holder, const std::string& device) {
    std::ifstream table("/proc/" + std::to_string(holder) + "/net/dev");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name != device + ":") continue;
        std::uint64_t value = 0;
        for (int i = 0; i <= 8; ++i) fields >> value;  // eight received counters, then bytes sent
        return value;
    }
    ADD_FAILURE() << device << " is not in /proc/" << holder << "/net/dev";
    return 0;
}

void must(const std::string& command) {
    ASSERT_EQ(run_command(command), 0) << command;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text.append(text.empty() ? "" : " ").append(w);
    return text;
}

/// The lab's router between the client and the server.
class RoutedLink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lab_ = new NetLab;
        ::setenv("TACHLINE_SERVER_COMMAND", lab_->in("server", TACHLINE_SERVER_BINARY).c_str(), 1);
        // The client's own command, taken before the first suite puts it into a namespace.
        static const std::string client_words = joined(client_command());
        ::setenv("TACHLINE_CLIENT_COMMAND", lab_->in("client", client_words).c_str(), 1);
        server_ = new ServerProcess;
        server_->wait_until_ready();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete lab_;
    }

    /// Shapes the router's interface towards the client and the one towards the server.
    static void shape(int down_mbit, int up_mbit, const char* latency) {
        ASSERT_TRUE(lab_->shape("--down " + std::to_string(down_mbit) + " --up " + std::to_string(up_mbit) + " --queue " +
                                latency));
    }

    /// The bytes the router has sent towards the side ("client" or "server").
    static std::uint64_t router_sent(const char* side) { return sent_bytes(lab_->pid("router"), lab_->device(side)); }

    static json run(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = arguments;
        // The idle UDP phase only adds time here; the stream beside the load phases stays.
        all.insert(all.end(), {"--udp-idle", "0", "--json", "--no-report", NetLab::address("server")});
        const ClientRun result = run_client(all);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.status == 0 ? json::parse(result.out) : json();
    }

    static inline NetLab* lab_ = nullptr;
    static inline ServerProcess* server_ = nullptr;
};

/// Speeds measured on shaped links: in a plain build only, each test alone.
class ShapedLink : public RoutedLink {
protected:
    /// One direction's run with a ping from the client's namespace beside it.
    struct Pinged {
        json result;
        /// The median of the ping's round trips during the phase, ms; 0 when none answered.
        double ping_median_ms = 0;
    };
    static Pinged run_beside_ping(const char* direction);
};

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
        const double goodput = d.rate * NetLab::payload_share();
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
        EXPECT_LE(j[phase]["goodput_mbps"].get<double>(), 40 * NetLab::payload_share() * 1.02) << phase;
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
    ASSERT_TRUE(lab_->shape("--off"));
    const std::uint64_t towards_client = router_sent("client"), towards_server = router_sent("server");
    // The server's connections, looked at ten times a second: the most that have sent (in
    // the download) or received (in the upload) more than a probe ever moves.
    constexpr std::uint64_t bulk = 256 << 10;
    std::atomic<bool> running{true};
    int most_sending = 0, most_receiving = 0;
    std::thread watcher([&] {
        const std::string command = lab_->in("server", "ss -Htin state established '( sport = :3000 )'");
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
    } directions[] = {{"download", router_sent("client") - towards_client, most_sending},
                      {"upload", router_sent("server") - towards_server, most_receiving}};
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
        // Rates are written to 0.01 Mbit/s.
        EXPECT_NEAR(phase["goodput_mbps"].get<double>(), bytes * 8 / seconds / 1e6, 0.005 + 1e-6) << d.phase;
        EXPECT_GT(phase["mbps"].get<double>(), 0) << d.phase;
        EXPECT_EQ(phase["loaded_latency_ms"]["timeouts"], 0) << d.phase;
    }
}

/// A ping from the client's namespace to the server every 200 ms, the independent reference
/// for the client's loaded round trips; stopped (by its process id) when it goes.
class ConcurrentPing {
public:
    ConcurrentPing(const NetLab& lab, const std::string& file) : file_(file) {
        const std::string pid_file = file + ".pid";
        must(lab.in("client", "ping -n -D -i 0.2 " + NetLab::address("server")) + " > " + file + " 2>&1 & echo $! > " + pid_file);
        std::ifstream(pid_file) >> pid_;
    }
    ~ConcurrentPing() {
        if (pid_ > 0) ::kill(pid_, SIGINT);
    }
    ConcurrentPing(const ConcurrentPing&) = delete;
    ConcurrentPing& operator=(const ConcurrentPing&) = delete;

    /// The median of the round trips whose replies came between the two Unix times, ms.
    double median_between(double from_s, double to_s) const {
        std::ifstream in(file_);
        std::vector<double> times;
        for (std::string line; std::getline(in, line);) {
            double stamp = 0, ms = 0;
            const std::size_t at = line.find(" time=");
            if (line.rfind("[", 0) != 0 || at == std::string::npos) continue;
            std::istringstream(line.substr(1)) >> stamp;
            std::istringstream(line.substr(at + 6)) >> ms;
            if (stamp >= from_s && stamp <= to_s) times.push_back(ms);
        }
        if (times.empty()) return 0;
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }

private:
    std::string file_;
    pid_t pid_ = -1;
};

double unix_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/// A namespace's TCP congestion control, as the kernel names it.
std::string congestion_control(const NetLab& lab, const std::string& role) {
    const std::string file = ::testing::TempDir() + "client-cc-" + std::to_string(::getpid());
    run_command(lab.in(role, "cat /proc/sys/net/ipv4/tcp_congestion_control") + " > " + file);
    std::string name;
    std::ifstream(file) >> name;
    return name;
}

ShapedLink::Pinged ShapedLink::run_beside_ping(const char* direction) {
    const std::string file = ::testing::TempDir() + "client-ping-" + std::to_string(::getpid()) + ".txt";
    ConcurrentPing ping(*lab_, file);
    json j = run({"--test", direction, "--duration", "4"});
    const double end = unix_now();
    if (j.is_null()) return {};
    // The probes start with the first byte: the ping's window too.
    const double reference = ping.median_between(end - j[direction]["seconds"].get<double>() + 0.3, end);
    return {std::move(j), reference};
}

TEST_F(ShapedLink, TheLoadedMedianAgreesWithAConcurrentPing) {
    std::printf("congestion control: client %s, server %s\n", congestion_control(*lab_, "client").c_str(),
                congestion_control(*lab_, "server").c_str());
    // How near the ping the loaded median must come, as ratios, from forty runs of each
    // queue. Through 10 ms of queue the two agreed within 3.3 %. Probes one after another
    // sample a full queue less often than a ping at a fixed rate (each waits for its own
    // answer), so on a deep queue the median leans low: 0.63 to 1.02 of the ping through
    // 200 ms. The 10 ms bound fails a figure a seventh off; the 200 ms one half or 1.3 times.
    const struct {
        const char* queue;
        Range median;
    } queues[] = {{"10ms", {0.85, 1.15}}, {"200ms", {0.45, 1.3}}};
    for (const auto& [queue, median_range] : queues) {
        shape(40, 40, queue);
        for (const char* direction : {"download", "upload"}) {
            const auto [j, reference] = run_beside_ping(direction);
            ASSERT_FALSE(j.is_null());
            const json& phase = j[direction];
            const double median = phase["loaded_latency_ms"]["median"].get<double>();
            std::printf("%s queue, %s: loaded median %.2f ms, ping median %.2f ms, %s\n", queue, direction, median,
                        reference, phase["grade"].get<std::string>().c_str());
            ASSERT_GT(reference, 0) << "the ping answered";
            expect_within(median, reference, median_range, std::string(queue) + " " + direction + " loaded median");
            if (std::string(queue) == "10ms") {
                const std::string grade = phase["grade"].get<std::string>();
                EXPECT_TRUE(grade == "A+" || grade == "A") << grade << ": a 10 ms queue adds at most 10 ms";
            }
        }
    }
}

/// Sets a TCP congestion control in the client's and the server's namespaces while it
/// lives, and puts back what each had.
class CongestionControlIn {
public:
    CongestionControlIn(const NetLab& lab, std::initializer_list<const char*> roles, const std::string& name) : lab_(lab) {
        for (const char* role : roles) {
            kept_.emplace_back(role, congestion_control(lab, role));
            set(role, name);
        }
    }
    ~CongestionControlIn() {
        for (const auto& [role, name] : kept_) set(role, name);
    }
    CongestionControlIn(const CongestionControlIn&) = delete;
    CongestionControlIn& operator=(const CongestionControlIn&) = delete;

private:
    void set(const std::string& role, const std::string& name) {
        must(lab_.in(role, "sysctl -qw net.ipv4.tcp_congestion_control=" + name));
    }
    const NetLab& lab_;
    std::vector<std::pair<std::string, std::string>> kept_;
};

/// A grade's place from A+ (0) to F (5).
int band_of(const std::string& grade) {
    static const std::array<std::string, 6> names{"A+", "A", "B", "C", "D", "F"};
    return static_cast<int>(std::find(names.begin(), names.end(), grade) - names.begin());
}

TEST_F(ShapedLink, AThreeHundredMillisecondQueueGradesCOrWorse) {
    // A delay-based congestion control (bbr) keeps the queue part empty, by how much varies
    // from run to run: its loaded medians here have ranged from 31 to 260 ms, B to D. A
    // loss-based one fills the queue in most runs, so the grade shows what the client makes
    // of a full 300 ms queue at 40 Mbit/s; reno, since a namespace may always choose it. Now
    // and then its streams back off so far that the queue stays nearly empty (a median of
    // 8 ms, once in forty runs): the ping beside the client shows which link there was.
    const CongestionControlIn reno(*lab_, {"client", "server"}, "reno");
    shape(40, 40, "300ms");
    for (const char* direction : {"download", "upload"}) {
        const auto [j, reference] = run_beside_ping(direction);
        ASSERT_FALSE(j.is_null());
        const json& phase = j[direction];
        const std::string grade = phase["grade"].get<std::string>();
        // The grade the ping's round trips would earn. The client's median leans low on a deep
        // queue (down to 0.63 of the ping's) and near a band's edge may come out either side:
        // one band apart at most.
        const std::string expected(client::shape::grade_name(
            client::shape::grade_for_increase(reference - j["ping_ms"].get<double>())));
        std::printf("300 ms queue, %s, %s: loaded median %.1f ms, ping median %.1f ms, %s RPM, grade %s (the ping's %s)\n",
                    congestion_control(*lab_, "server").c_str(), direction, phase["loaded_latency_ms"]["median"].get<double>(),
                    reference, phase["responsiveness_rpm"].dump().c_str(), grade.c_str(), expected.c_str());
        ASSERT_GT(reference, 0) << "the ping answered";
        EXPECT_LE(std::abs(band_of(grade) - band_of(expected)), 1) << direction << ": " << grade << ", the ping's " << expected;
        // A full queue: the ping's round trips 150 ms and more.
        if (reference >= 150) {
            EXPECT_TRUE(grade == "C" || grade == "D" || grade == "F") << direction << ": " << grade;
        }
    }
}

/// The mean received rate of each direction of an iperf3 --bidir run from the client's
/// namespace to an iperf3 server in the server's, Mbit/s: towards the client, towards the server.
std::pair<double, double> iperf3_bidir(const NetLab& lab, int streams, int seconds) {
    const std::string out = ::testing::TempDir() + "client-iperf3-" + std::to_string(::getpid()) + ".json";
    const std::string pid_file = out + ".pid";
    must(lab.in("server", "iperf3 -s -1 -p 5299") + " > /dev/null 2>&1 & echo $! > " + pid_file);
    pid_t pid = -1;
    std::ifstream(pid_file) >> pid;
    int status = -1;
    for (int attempt = 0; attempt < 50 && status != 0; ++attempt) {
        std::this_thread::sleep_for(100ms);
        status = run_command(lab.in("client", "iperf3 -c " + NetLab::address("server") + " -p 5299 --bidir -J -P " +
                                               std::to_string(streams) + " -t " + std::to_string(seconds)) +
                             " > " + out + " 2>&1");
    }
    if (pid > 0) ::kill(pid, SIGTERM);
    EXPECT_EQ(status, 0) << "iperf3 ran";
    std::ifstream in(out);
    const json j = json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.contains("end")) return {0, 0};
    return {j["end"]["sum_received_bidir_reverse"]["bits_per_second"].get<double>() / 1e6,
            j["end"]["sum_received"]["bits_per_second"].get<double>() / 1e6};
}

TEST_F(ShapedLink, BothDirectionsAtOnceGetWhatIperf3GetsOnTheSameLink) {
    shape(100, 20, "10ms");
    const json j = run({"--test", "both", "--duration", "6"});
    ASSERT_FALSE(j.is_null());
    // Once the client has exited its connections send nothing more: the router's queue
    // (89 kB at 20 Mbit/s; 87 to 94 kB followed in ten runs) drains, not the 1.9 to 2.4 MB
    // of closed sockets' send buffers, which would also go out into iperf3's run below.
    const std::uint64_t before = router_sent("server");
    std::this_thread::sleep_for(1s);
    const std::uint64_t after_exit = router_sent("server") - before;
    const auto [iperf_down, iperf_up] = iperf3_bidir(*lab_, 6, 6);
    const double down = j["both"]["download"]["goodput_mbps"].get<double>();
    const double up = j["both"]["upload"]["goodput_mbps"].get<double>();
    std::printf("both directions at once, 100/20 Mbit/s: download %.2f Mbit/s (iperf3 %.2f), upload %.2f (iperf3 %.2f, "
                "x %.3f); %llu bytes towards the server after the client's exit\n",
                down, iperf_down, up, iperf_up, iperf_up > 0 ? up / iperf_up : 0.0, static_cast<unsigned long long>(after_exit));
    EXPECT_LE(after_exit, 200000u);
    // The upload read 0.920 to 0.941 of iperf3's in ten runs: the client's six download
    // connections lose more at the router than iperf3's six streams of one process, and their
    // acknowledgements take that much more of the upload link (bench/README.md). The download cannot be
    // held to iperf3's: the upload's queue holds the download's acknowledgements, and from
    // run to run each tool's download has ranged from under 0.45 of the shaped rate to
    // nearly all of it (iperf3 35 to 94 Mbit/s, the client 40 to 92). It must carry a third
    // of the rate, which a direction that stalls or never starts does not. Neither
    // direction may count more than the shaped rate carries.
    EXPECT_GE(up, iperf_up * 0.88);
    const double share = NetLab::payload_share();
    EXPECT_GE(down, 100 * share / 3);
    EXPECT_LE(down, 100 * share * goodput_range.high);
    EXPECT_LE(up, 20 * share * goodput_range.high);
}

TEST_F(ShapedLink, ARateStepShowsInTheSeriesWithinHalfASecond) {
    shape(100, 40, "10ms");
    const double duration = 10;
    double changed_at = 0;
    // Without UDP: no idle phase before the download, and no wait for a stream's last answers
    // after it, which would move the phase's end away from the client's exit.
    std::vector<std::string> arguments{"--test", "download", "--duration", "10", "--no-udp", "--json", "--no-report",
                                       NetLab::address("server")};
    // The ping phase takes a few milliseconds here: 5 s into the download.
    const ClientRun result = run_client(arguments, 60s, 5000ms, [&](pid_t) {
        lab_->shape("--down 20 --queue 10ms");
        changed_at = unix_now();
    });
    const double end = unix_now();
    ASSERT_EQ(result.status, 0) << result.err;
    const json phase = json::parse(result.out)["download"];
    const json& series = phase["series"];
    // The phase ended as the client printed its figures and exited.
    const double change_t = changed_at - (end - phase["seconds"].get<double>());
    const std::vector<double> bytes = phase_tick_bytes(series, 0.01, duration, phase["bytes"].get<std::uint64_t>());
    // The rate of each tick, worked back from the live speeds: 100 Mbit/s before the change,
    // 20 after; the step is the first tick after the change below the middle.
    std::optional<double> step_t;
    double before = 0;
    int before_count = 0;
    for (std::size_t i = 1; i < series.size(); ++i) {
        const double t = series[i]["t"].get<double>();
        const double mbit = bytes[i] * 8 / ((t - series[i - 1]["t"].get<double>()) * 1e6);
        if (t > 2 && t < change_t - 0.2) {
            before += mbit;
            ++before_count;
        }
        if (!step_t && t > change_t - 0.2 && mbit < 60) step_t = t;
    }
    ASSERT_GT(before_count, 0);
    std::printf("rate step at %.3f s into the phase; the series steps at %.3f s, %.1f Mbit/s before\n", change_t,
                step_t.value_or(-1), before / before_count);
    // Before the change the ticks averaged 0.983 to 1.010 of the shaped rate in forty runs:
    // within 3 %, which a series without the overhead factor (3.8 % low) does not meet.
    EXPECT_NEAR(before / before_count, 100 * NetLab::payload_share(), 100 * NetLab::payload_share() * 0.03);
    ASSERT_TRUE(step_t);
    EXPECT_GE(*step_t, change_t - 0.1);
    EXPECT_LE(*step_t, change_t + 0.5);
}

/// A named nftables counter's packets in the router, from `nft list counter`.
std::uint64_t router_counter(const NetLab& lab, const std::string& table, const std::string& name) {
    const std::string listing = output_of(lab.in("router", "nft list counter inet " + table + " " + name));
    const std::size_t at = listing.find("packets ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no counter " << name << " in: " << listing;
        return 0;
    }
    return std::stoull(listing.substr(at + 8));
}

TEST_F(ShapedLink, UdpLossIsFoundInTheDirectionItWasMadeAsTheRouterDroppedIt) {
    shape(100, 40, "10ms");
    // The router drops the stream's datagrams at random, 2 % towards the server and 5 %
    // towards the client, and counts the probes and probe answers among them (byte 3 of the
    // UDP payload is the type: 1 a probe, 0x81 its answer; a tally lost on the way is not).
    const struct {
        const char* name;
        std::string match;
        int permille;
        const char* type;
    } directions[] = {{"up", "ip daddr " + NetLab::address("server") + " udp dport 3000", 20, "0x01"},
                      {"down", "ip daddr " + NetLab::address("client") + " udp sport 3000", 50, "0x81"}};
    const std::string rules = ::testing::TempDir() + "udp-loss-" + std::to_string(::getpid()) + ".nft";
    {
        std::ofstream out(rules);
        out << "table inet udp_loss {\n  chain forward {\n    type filter hook forward priority -10;\n";
        for (const auto& d : directions) {
            out << "    " << d.match << " numgen random mod 1000 < " << d.permille << " jump drop_" << d.name << "\n";
        }
        out << "  }\n";
        for (const auto& d : directions) {
            out << "  counter " << d.name << " {}\n  chain drop_" << d.name << " {\n    @th,88,8 " << d.type
                << " counter name \"" << d.name << "\"\n    drop\n  }\n";
        }
        out << "}\n";
    }
    must(lab_->in("router", "nft -f " + rules));
    // 10 s of one datagram every 2 ms: 5,000, far below the server's cap for one address.
    const ClientRun result = run_client({"--test", "loss", "--udp-idle", "10", "--udp-interval", "2", "--json",
                                         "--no-report", NetLab::address("server")});
    const std::uint64_t dropped_up = router_counter(*lab_, "udp_loss", "up");
    const std::uint64_t dropped_down = router_counter(*lab_, "udp_loss", "down");
    run_command(lab_->in("router", "nft delete table inet udp_loss"));
    ASSERT_EQ(result.status, 0) << result.err;
    const json u = json::parse(result.out)["udp_idle"];
    ASSERT_TRUE(u.is_object()) << result.out;
    const auto sent = u["sent"].get<std::uint64_t>();
    const double up = u["loss_up_pct"], down = u["loss_down_pct"];
    std::printf("sent %llu, loss up %.3f %% (router dropped %llu probes), down %.3f %% (%llu answers)\n",
                static_cast<unsigned long long>(sent), up, static_cast<unsigned long long>(dropped_up), down,
                static_cast<unsigned long long>(dropped_down));
    EXPECT_EQ(sent, 5000u);
    EXPECT_EQ(u["loss_from_tally"], true);
    // The per cents, to 0.001, give the counts back exactly: up of those sent, down of those
    // the server counted. A tally the server counted as a probe would lose one on the way up.
    const auto lost_up = static_cast<std::uint64_t>(std::llround(up * static_cast<double>(sent) / 100));
    const auto lost_down = static_cast<std::uint64_t>(std::llround(down * static_cast<double>(sent - lost_up) / 100));
    EXPECT_EQ(lost_up, dropped_up);
    EXPECT_EQ(lost_down, dropped_down);
    // And near the rates made, each in its own direction (one in 5,000 spreads by 0.2 and
    // 0.3 percentage points).
    EXPECT_NEAR(up, 2.0, 1.0);
    EXPECT_NEAR(down, 5.0, 1.5);
}

}  // namespace
}  // namespace tachline::testing
