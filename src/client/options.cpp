#include "client/options.hpp"

#include <algorithm>
#include <map>
#include <sstream>
#include <variant>

#include <CLI/CLI.hpp>

namespace tachline::client {

std::string client_version() { return TACHLINE_VERSION; }

std::string user_agent() { return "tachline-client/" + client_version(); }

ParseOutcome parse_options(const std::vector<std::string>& arguments) {
    CLI::App app{"Measures ping, download and upload speed against a running Tachline server.", "tachline-client"};
    Options options;
    std::vector<std::string> servers;
    const std::map<std::string, TestKind> tests{
        {"all", TestKind::all}, {"ping", TestKind::ping}, {"download", TestKind::download}, {"upload", TestKind::upload}};
    app.add_option("SERVER", servers,
                   "host, host:port, [v6]:port or http://host:port/ (port 3000 when not given); with several, "
                   "the one with the lowest ping is tested")
        ->required();
    std::string test = "all";
    app.add_option("--test", test, "what to measure; ping is always measured first")
        ->check(CLI::IsMember({"all", "ping", "download", "upload"}))
        ->type_name("KIND")
        ->capture_default_str();
    app.add_option("--streams", options.streams, "parallel streams per transfer phase")
        ->check(CLI::Range(1, 32))
        ->capture_default_str();
    app.add_option("--duration", options.duration_s, "seconds each transfer phase measures")
        ->check(CLI::Range(1, 600))
        ->capture_default_str();
    app.add_flag("--json", options.json, "print one JSON object and nothing else on standard output");
    app.add_flag("--no-report", options.no_report, "do not send the result to the server's console report");
    app.add_flag("--quiet", options.quiet, "no live progress on standard error");
    app.set_version_flag("--version", "tachline-client " + client_version());

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    std::ostringstream out, err;
    try {
        app.parse(reversed);
        options.test = tests.at(test);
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
