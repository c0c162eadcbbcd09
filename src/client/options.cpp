#include "client/options.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <variant>

#include <CLI/CLI.hpp>

namespace tachline::client {

std::optional<double> decimal_seconds(std::string_view text, double low, double high) {
    // Digits with an optional fraction, nothing else: no sign, exponent, hex or suffix.
    std::size_t digits = 0, points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || points > 1 || digits > 12) return std::nullopt;
    const double value = std::stod(std::string(text));
    if (!(value >= low && value <= high)) return std::nullopt;
    return value;
}

namespace {

/// A decimal number of seconds within the range, read into the target.
CLI::Validator seconds_between(double low, double high, double& target) {
    std::ostringstream words;
    words << low << " to " << high;
    const std::string range = words.str();
    return CLI::Validator(
        [low, high, range, &target](std::string& text) -> std::string {
            const auto value = decimal_seconds(text, low, high);
            if (!value) return "seconds expected as a decimal number from " + range + ", got " + text;
            target = *value;
            return {};
        },
        "");
}

/// A default as the help shows it: "12", "0.5".
std::string number_text(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

ParseOutcome parse_options(const std::vector<std::string>& arguments) {
    CLI::App app{"Measures ping, download and upload speed against a running Tachline server.", "tachline-client"};
    Options options;
    std::vector<std::string> servers;
    const std::map<std::string, TestKind> tests{
        {"all", TestKind::all}, {"ping", TestKind::ping}, {"download", TestKind::download}, {"upload", TestKind::upload},
        {"both", TestKind::both}, {"loss", TestKind::loss}};
    app.add_option("SERVER", servers,
                   "host, host:port, [v6]:port or http://host:port/ (port " + std::to_string(default_port) +
                       " when not given, or the next of " + std::to_string(default_port + 1) + "-" +
                       std::to_string(protocol::port_last) + " while it refuses); with several, "
                   "the one with the lowest ping is tested")
        ->required();
    std::string test = "all";
    app.add_option("--test", test,
                   "what to measure; ping is always measured first; both: download and upload at the same time; loss: "
                   "the idle UDP stream alone")
        ->check(CLI::IsMember({"all", "ping", "download", "upload", "both", "loss"}))
        ->type_name("KIND")
        ->capture_default_str();
    app.add_option("-P,--streams", options.streams, "parallel streams per transfer phase")
        ->check(CLI::Range(1, protocol::streams_max))
        ->capture_default_str();
    std::string duration = number_text(options.duration_s), timeout = number_text(options.timeout_s);
    app.add_option("-t,--duration", duration, "seconds each transfer phase measures, decimals allowed (1 to 600)")
        ->check(seconds_between(1, 600, options.duration_s))
        ->type_name("SECONDS")
        ->capture_default_str();
    app.add_option("--timeout", timeout,
                   "seconds to wait for a connection, an answer or the name lookup; a server is given up after two "
                   "waits in a row")
        ->check(seconds_between(0.1, 600, options.timeout_s))
        ->type_name("SECONDS")
        ->capture_default_str();
    bool v4 = false, v6 = false;
    auto* only_v4 = app.add_flag("-4", v4, "connect over IPv4 only");
    app.add_flag("-6", v6, "connect over IPv6 only")->excludes(only_v4);
    app.add_flag("-J,--json", options.json, "print one JSON object and nothing else on standard output");
    app.add_flag("--bidirectional", options.bidirectional,
                 "after the other phases, download and upload at the same time (what --test both runs)");
    app.add_option("--plot", options.plot_file,
                   "write an SVG picture of the run to FILE: speed and loaded round trips over time per phase")
        ->type_name("FILE");
    std::string udp_idle = number_text(options.udp_idle_s);
    app.add_option("--udp-idle", udp_idle,
                   "seconds of the idle UDP stream (loss, jitter) right after the latency probes, decimals allowed "
                   "(0 to 600; 0 skips it)")
        ->check(seconds_between(0, 600, options.udp_idle_s))
        ->type_name("SECONDS")
        ->capture_default_str();
    app.add_option("--udp-interval", options.udp_interval_ms, "milliseconds between two datagrams of the UDP stream")
        ->check(CLI::Range(1, 1000))
        ->type_name("MS")
        ->capture_default_str();
    app.add_option("--udp-size", options.udp_size, "bytes of each UDP datagram's payload")
        ->check(CLI::Range(32, 1472))
        ->type_name("BYTES")
        ->capture_default_str();
    app.add_flag("--no-udp", options.no_udp, "no UDP stream, neither idle nor beside the transfer phases");
    app.add_flag("--no-report", options.no_report, "do not send the result to the server's console report");
    app.add_option("--label", options.label,
                   "name the test in the server's report and results, at most 64 characters (\"kitchen, 5 GHz\")")
        ->type_name("TEXT")
        ->check([](const std::string& text) -> std::string {
            std::size_t characters = 0;
            for (char c : text) characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
            return characters <= protocol::result_label_max ? "" : "at most 64 characters";
        });
    app.add_flag("-q,--quiet", options.quiet, "no live progress, nor the port that answered, on standard error");
    app.set_version_flag("-V,--version", "tachline-client " + client_version());
    app.footer(
        "Exit status: 0 the test ran; 1 it failed (no server answered, an answer was not Tachline's, the server "
        "was lost in a phase, or standard output could not be written); 2 a usage error; 130 interrupted (Ctrl+C).\n"
        "--json prints one object whose keys tachline-client(1) and README.md, section \"The terminal client\", list.");

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    std::ostringstream out, err;
    try {
        app.parse(reversed);
        options.test = tests.at(test);
        if (options.test == TestKind::loss && options.no_udp) {
            throw CLI::ValidationError("--test loss", "runs the UDP stream, which --no-udp turns off");
        }
        if (options.test == TestKind::loss && options.udp_idle_s == 0) {
            throw CLI::ValidationError("--test loss", "needs a --udp-idle above 0 seconds");
        }
        options.family = v4 ? Family::v4 : v6 ? Family::v6 : Family::any;
        for (const std::string& text : servers) {
            auto parsed = parse_server_address(text);
            if (auto* message = std::get_if<std::string>(&parsed)) throw CLI::ValidationError("SERVER", *message);
            options.servers.push_back(std::get<ServerAddress>(parsed));
        }
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e, out, err);
        return {std::nullopt, status == 0 ? 0 : 2, out.str(), err.str()};
    }
    return {options, 0, {}, {}};
}

}  // namespace tachline::client
