/*
 * Passes argument lists to parse_options() and checks the outcome: the exit status, the options if
 * there are any, and the text for standard output or standard error. A table of command lines
 * covers what is accepted and what is refused with status 2, while the single tests look inside
 * the parsed Options at defaults, phases, server order and labels. Options are present only when a
 * test is to run; help and version succeed without them. decimal_seconds(), which reads a time
 * within a range, is also tested directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/options.hpp"

namespace tachline::client {
namespace {

struct CommandLine {
    /// The case's name in the test list.
    const char* name;
    // The words after the program's name, which is not among them.
    std::vector<std::string> arguments;
    int status;
    /// Text standard error must hold (usage errors), empty when it must stay empty.
    std::string error_text;
};

// GoogleTest finds this overload by the argument's type and prints a failing row as its command
// line instead of as raw bytes.
void PrintTo(const CommandLine& line, std::ostream* os) {
    for (const std::string& word : line.arguments) *os << word << ' ';
}

class OptionsTable : public ::testing::TestWithParam<CommandLine> {};

TEST_P(OptionsTable, ExitStatusAndMessage) {
    const CommandLine& line = GetParam();
    const ParseOutcome outcome = parse_options(line.arguments);
    EXPECT_EQ(outcome.exit_status, line.status);
    // Status 0 alone does not mean there are options: a request for help or the version also ends
    // with 0, but fills out and leaves options empty.
    EXPECT_EQ(outcome.options.has_value(), line.status == 0 && outcome.out.empty());
    if (line.error_text.empty()) {
        EXPECT_EQ(outcome.err, "");
    } else {
        EXPECT_NE(outcome.err.find(line.error_text), std::string::npos) << outcome.err;
        // A usage error must also point the user to the help, whatever else it says.
        EXPECT_NE(outcome.err.find("--help"), std::string::npos) << outcome.err;
    }
}

// The rows stand in pairs on both sides of a limit: 32 streams pass and 33 fail, a UDP size of 32
// passes and 31 fails, 1472 passes and 1473 fails. An idle time of 0 is accepted where a duration
// of 0 is not. An error names the long option even when the short one was typed, so "-P 33" must
// mention --streams. GoogleTest needs the case names to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionsTable,
    ::testing::Values(
        CommandLine{"OneServer", {"host"}, 0, ""},
        CommandLine{"LargestStreamsAndDuration", {"--streams", "32", "--duration", "600", "a", "b"}, 0, ""},
        CommandLine{"EveryFlag", {"--test", "upload", "--json", "--quiet", "--no-report", "h"}, 0, ""},
        CommandLine{"ShortForms", {"-J", "-q", "-P", "4", "-t", "2.5", "-4", "h"}, 0, ""},
        CommandLine{"NoServer", {}, 2, "SERVER is required"},
        CommandLine{"NoStreams", {"--streams", "0", "h"}, 2, "--streams"},
        CommandLine{"TooManyStreams", {"-P", "33", "h"}, 2, "--streams"},
        CommandLine{"StreamsInWords", {"--streams", "six", "h"}, 2, "--streams"},
        CommandLine{"DurationZero", {"--duration", "0", "h"}, 2, "--duration"},
        CommandLine{"DurationJustBelowOne", {"-t", "0.99", "h"}, 2, "--duration"},
        CommandLine{"DurationAbove600", {"--duration", "600.5", "h"}, 2, "--duration"},
        CommandLine{"DurationInHex", {"--duration", "0x3", "h"}, 2, "--duration: seconds expected as a decimal number from 1 to 600, got 0x3"},
        CommandLine{"DurationWithASuffix", {"-t", "3abc", "h"}, 2, "--duration"},
        CommandLine{"DurationWithAnExponent", {"-t", "1e2", "h"}, 2, "--duration"},
        CommandLine{"DurationNegative", {"-t", "-3", "h"}, 2, "--duration"},
        CommandLine{"TimeoutInTenths", {"--timeout", "0.5", "h"}, 0, ""},
        CommandLine{"TimeoutZero", {"--timeout", "0", "h"}, 2, "--timeout"},
        CommandLine{"BothFamilies", {"-4", "-6", "h"}, 2, "excludes"},
        CommandLine{"UnknownTest", {"--test", "speed", "h"}, 2, "--test: speed not in {all,ping,download,upload,both,loss}"},
        CommandLine{"UdpEdges", {"--udp-interval", "1", "--udp-size", "32", "--udp-idle", "0", "h"}, 0, ""},
        CommandLine{"UdpLargest", {"--udp-interval", "1000", "--udp-size", "1472", "--udp-idle", "600", "h"}, 0, ""},
        CommandLine{"UdpIntervalZero", {"--udp-interval", "0", "h"}, 2, "--udp-interval"},
        CommandLine{"UdpIntervalAboveASecond", {"--udp-interval", "1001", "h"}, 2, "--udp-interval"},
        CommandLine{"UdpSizeBelowTheHeader", {"--udp-size", "31", "h"}, 2, "--udp-size"},
        CommandLine{"UdpSizeAboveOneDatagram", {"--udp-size", "1473", "h"}, 2, "--udp-size"},
        CommandLine{"UdpIdleNegative", {"--udp-idle", "-1", "h"}, 2, "--udp-idle"},
        CommandLine{"UdpIdleAbove600", {"--udp-idle", "600.5", "h"}, 2, "--udp-idle"},
        CommandLine{"LossWithoutUdp", {"--test", "loss", "--no-udp", "h"}, 2, "--no-udp turns off"},
        CommandLine{"LossWithoutIdleTime", {"--test", "loss", "--udp-idle", "0", "h"}, 2, "--udp-idle above 0"},
        CommandLine{"TestByNumber", {"--test", "1", "h"}, 2, "--test"},
        CommandLine{"UnknownOption", {"--colour", "h"}, 2, "--colour"},
        CommandLine{"Https", {"https://h/"}, 2, "https is not supported"},
        CommandLine{"PortZero", {"h:0"}, 2, "port must be a number from 1 to 65535"}),
    [](const ::testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.name); });

TEST(Options, ShortAndLongFormsMeanTheSame) {
    const ParseOutcome outcome = parse_options({"-J", "-q", "-P", "4", "-t", "2.5", "--timeout", "0.5", "-6", "h"});
    // Stops here with the parser's message, since the lines below read through the optional.
    ASSERT_TRUE(outcome.options) << outcome.err;
    const Options& o = *outcome.options;
    EXPECT_TRUE(o.json && o.quiet);
    EXPECT_EQ(o.streams, 4);
    EXPECT_DOUBLE_EQ(o.duration_s, 2.5);
    EXPECT_DOUBLE_EQ(o.timeout_s, 0.5);
    EXPECT_EQ(o.family, Family::v6);
    // The other family needs a command line of its own, because -4 and -6 exclude each other.
    EXPECT_EQ(parse_options({"-4", "h"}).options->family, Family::v4);
    EXPECT_EQ(parse_options({"-V"}).out, "tachline-client " + client_version() + "\n");
}

// Both ends of the range belong to it: 1 and 600 pass, 0.999 and 600.001 do not. The form is
// narrower than what strtod takes: no sign, leading space, exponent, hex, "inf" or "nan", and a
// lone point is no number.
TEST(DecimalSeconds, DigitsWithAFractionWithinTheRange) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {{"1", 1},           {"2.5", 2.5},         {"600", 600},         {"600.0", 600},
                 {"0.999", std::nullopt}, {"600.001", std::nullopt}, {"0x3", std::nullopt}, {"3abc", std::nullopt},
                 {"1e2", std::nullopt},   {"+3", std::nullopt},      {"", std::nullopt},    {".", std::nullopt},
                 {"1.2.3", std::nullopt}, {" 3", std::nullopt},      {"inf", std::nullopt}, {"nan", std::nullopt}};
    // Compares two optionals, so a refused text must give no value at all rather than 0.
    for (const auto& c : cases) EXPECT_EQ(decimal_seconds(c.text, 1, 600), c.value) << c.text;
}

TEST(Options, DefaultsAreThePagesSettings) {
    const ParseOutcome outcome = parse_options({"nas.local"});
    ASSERT_TRUE(outcome.options);
    const Options& o = *outcome.options;
    EXPECT_EQ(o.test, TestKind::all);
    EXPECT_EQ(o.streams, 6);
    EXPECT_EQ(o.duration_s, 12);
    EXPECT_FALSE(o.json || o.no_report || o.quiet);
    // A voice call's stream: 172 bytes every 20 ms, 5 s idle and beside every phase.
    EXPECT_EQ(o.udp_interval_ms, 20);
    EXPECT_EQ(o.udp_size, 172);
    EXPECT_EQ(o.udp_idle_s, 5);
    EXPECT_TRUE(o.runs_udp_idle() && o.runs_udp_loaded());
    ASSERT_EQ(o.servers.size(), 1u);
    // A bare host name is completed with http, port 3000 and a closing slash.
    EXPECT_EQ(o.servers[0].url(), "http://nas.local:3000/");
}

TEST(Options, TestKindsChooseThePhases) {
    const struct {
        std::vector<std::string> arguments;
        TestKind kind;
        bool download, upload, both;
        // Rows that leave these two out expect both UDP streams to run. A row that changes only
        // the second must still spell out the first, since the values are given by position.
        bool udp_idle = true, udp_loaded = true;
    } kinds[] = {{{"--test", "all"}, TestKind::all, true, true, false},
                 {{"--test", "ping"}, TestKind::ping, false, false, false, false},
                 {{"--test", "download"}, TestKind::download, true, false, false},
                 {{"--test", "upload"}, TestKind::upload, false, true, false},
                 {{"--test", "both"}, TestKind::both, false, false, true},
                 // The page's test, then both directions at once.
                 {{"--bidirectional"}, TestKind::all, true, true, true},
                 {{"--test", "download", "--bidirectional"}, TestKind::download, true, false, true},
                 // The idle UDP stream alone, whatever else is asked.
                 {{"--test", "loss", "--bidirectional"}, TestKind::loss, false, false, false},
                 {{"--no-udp"}, TestKind::all, true, true, false, false, false},
                 {{"--udp-idle", "0"}, TestKind::all, true, true, false, false, true}};
    // The UDP streams are switched separately: --no-udp stops both kinds, an idle time of 0 stops
    // the idle one only, and a ping test runs neither. "--test loss" overrides --bidirectional, so
    // no throughput phase runs beside the idle stream.
    for (const auto& k : kinds) {
        std::vector<std::string> arguments = k.arguments;
        // A command line without a server is a usage error, so each row gets one here.
        arguments.push_back("h");
        const ParseOutcome outcome = parse_options(arguments);
        const std::string name = ::testing::PrintToString(k.arguments);
        ASSERT_TRUE(outcome.options) << name;
        EXPECT_EQ(outcome.options->test, k.kind) << name;
        EXPECT_EQ(outcome.options->runs_download(), k.download) << name;
        EXPECT_EQ(outcome.options->runs_upload(), k.upload) << name;
        EXPECT_EQ(outcome.options->runs_both(), k.both) << name;
        EXPECT_EQ(outcome.options->runs_udp_idle(), k.udp_idle) << name;
        EXPECT_EQ(outcome.options->runs_udp_loaded(), k.udp_loaded) << name;
    }
}

TEST(Options, PlotTakesAFile) {
    EXPECT_EQ(parse_options({"h"}).options->plot_file, "");
    EXPECT_EQ(parse_options({"--plot", "run.svg", "h"}).options->plot_file, "run.svg");
    // As the last word, --plot has no value to take. The server before it does not make the line
    // valid.
    const ParseOutcome missing = parse_options({"h", "--plot"});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_NE(missing.err.find("--plot"), std::string::npos) << missing.err;
}

TEST(Options, LabelTakesSixtyFourCharacters) {
    EXPECT_EQ(parse_options({"h"}).options->label, "");
    std::string wide;
    // The limit counts characters, not bytes: this one takes three bytes in UTF-8, so the accepted
    // label is 192 bytes long. One more "x" makes 65 characters and is refused.
    for (int i = 0; i < 64; ++i) wide += "标";
    EXPECT_EQ(parse_options({"--label", wide, "h"}).options->label, wide);
    const ParseOutcome long_one = parse_options({"--label", wide + "x", "h"});
    EXPECT_EQ(long_one.exit_status, 2);
    EXPECT_NE(long_one.err.find("64"), std::string::npos) << long_one.err;
}

TEST(Options, ServersKeepTheirOrder) {
    // Options may stand between the servers without changing their order, and a port that is given
    // replaces 3000 for that server alone.
    const ParseOutcome outcome = parse_options({"b:3001", "--json", "a"});
    ASSERT_TRUE(outcome.options);
    ASSERT_EQ(outcome.options->servers.size(), 2u);
    EXPECT_EQ(outcome.options->servers[0].url(), "http://b:3001/");
    EXPECT_EQ(outcome.options->servers[1].url(), "http://a:3000/");
}

TEST(Options, HelpAndVersionGoToStandardOutputWithStatusZero) {
    const ParseOutcome help = parse_options({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    // Without options the caller has nothing to run; the text in out is the whole result.
    EXPECT_FALSE(help.options);
    for (const char* option : {"--test", "-P,--streams", "-t,--duration", "--timeout", "-4", "-6", "-J,--json",
                               "--no-report", "-q,--quiet", "-V,--version", "--bidirectional", "--plot", "SERVER"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // The help ends with the exit statuses and where the JSON keys are described.
    const std::string tail = help.out.substr(help.out.find("Exit status:"));
    // The parts are looked for in the tail only, so a mention further up does not count. If the
    // "Exit status:" heading is gone, substr() above throws and the test fails.
    for (const char* part : {"0 the test ran", "1 it failed", "2 a usage error", "130 interrupted", "README.md", "tachline-client(1)"}) {
        EXPECT_NE(tail.find(part), std::string::npos) << part << "\n" << help.out;
    }
    const ParseOutcome version = parse_options({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_FALSE(version.options);
    EXPECT_EQ(version.out, "tachline-client " + client_version() + "\n");
    // The user agent joins name and version with a slash, where the printed version has a space.
    EXPECT_EQ(user_agent(), "tachline-client/" + client_version());
}

}  // namespace
}  // namespace tachline::client
