#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/options.hpp"

namespace tachline::client {
namespace {

struct CommandLine {
    std::vector<std::string> arguments;
    int status;
    /// Text standard error must hold (usage errors), empty when it must stay empty.
    std::string error_text;
};

class OptionsTable : public ::testing::TestWithParam<CommandLine> {};

TEST_P(OptionsTable, ExitStatusAndMessage) {
    const CommandLine& line = GetParam();
    const ParseOutcome outcome = parse_options(line.arguments);
    EXPECT_EQ(outcome.exit_status, line.status);
    EXPECT_EQ(outcome.options.has_value(), line.status == 0 && outcome.out.empty());
    if (line.error_text.empty()) {
        EXPECT_EQ(outcome.err, "");
    } else {
        EXPECT_NE(outcome.err.find(line.error_text), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("--help"), std::string::npos) << outcome.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionsTable,
    ::testing::Values(CommandLine{{"host"}, 0, ""}, CommandLine{{"--streams", "32", "--duration", "600", "a", "b"}, 0, ""},
                      CommandLine{{"--test", "upload", "--json", "--quiet", "--no-report", "h"}, 0, ""},
                      CommandLine{{}, 2, "SERVER is required"}, CommandLine{{"--streams", "0", "h"}, 2, "--streams"},
                      CommandLine{{"--streams", "33", "h"}, 2, "--streams"},
                      CommandLine{{"--streams", "six", "h"}, 2, "--streams"},
                      CommandLine{{"--duration", "0", "h"}, 2, "--duration"},
                      CommandLine{{"--duration", "601", "h"}, 2, "--duration"},
                      CommandLine{{"--test", "speed", "h"}, 2, "--test: speed not in {all,ping,download,upload}"}, CommandLine{{"--test", "1", "h"}, 2, "--test"}, CommandLine{{"--colour", "h"}, 2, "--colour"},
                      CommandLine{{"https://h/"}, 2, "https is not supported"},
                      CommandLine{{"h:0"}, 2, "port must be a number from 1 to 65535"}));

TEST(Options, DefaultsAreThePagesSettings) {
    const ParseOutcome outcome = parse_options({"nas.local"});
    ASSERT_TRUE(outcome.options);
    const Options& o = *outcome.options;
    EXPECT_EQ(o.test, TestKind::all);
    EXPECT_EQ(o.streams, 6);
    EXPECT_EQ(o.duration_s, 12);
    EXPECT_FALSE(o.json || o.no_report || o.quiet);
    ASSERT_EQ(o.servers.size(), 1u);
    EXPECT_EQ(o.servers[0].url(), "http://nas.local:3000/");
}

TEST(Options, TestKindsChooseThePhases) {
    const struct {
        const char* name;
        TestKind kind;
        bool download, upload;
    } kinds[] = {{"all", TestKind::all, true, true},
                 {"ping", TestKind::ping, false, false},
                 {"download", TestKind::download, true, false},
                 {"upload", TestKind::upload, false, true}};
    for (const auto& k : kinds) {
        const ParseOutcome outcome = parse_options({"--test", k.name, "h"});
        ASSERT_TRUE(outcome.options) << k.name;
        EXPECT_EQ(outcome.options->test, k.kind) << k.name;
        EXPECT_EQ(outcome.options->runs_download(), k.download) << k.name;
        EXPECT_EQ(outcome.options->runs_upload(), k.upload) << k.name;
    }
}

TEST(Options, ServersKeepTheirOrder) {
    const ParseOutcome outcome = parse_options({"b:3001", "--json", "a"});
    ASSERT_TRUE(outcome.options);
    ASSERT_EQ(outcome.options->servers.size(), 2u);
    EXPECT_EQ(outcome.options->servers[0].url(), "http://b:3001/");
    EXPECT_EQ(outcome.options->servers[1].url(), "http://a:3000/");
}

TEST(Options, HelpAndVersionGoToStandardOutputWithStatusZero) {
    const ParseOutcome help = parse_options({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_FALSE(help.options);
    for (const char* option : {"--test", "--streams", "--duration", "--json", "--no-report", "--quiet", "--version", "SERVER"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const ParseOutcome version = parse_options({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_FALSE(version.options);
    EXPECT_EQ(version.out, "tachline-client " + client_version() + "\n");
    EXPECT_EQ(user_agent(), "tachline-client/" + client_version());
}

}  // namespace
}  // namespace tachline::client
