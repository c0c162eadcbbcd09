#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tachline::testing {

/// How one run of the client ended.
struct ClientRun {
    /// Exit status; -1 when it did not end in time (it is then killed); 256 + the signal's
    /// number when a signal ended it, so that a death by SIGINT never reads as exit 130.
    int status = -1;
    std::string out, err;
};

/// The words that start the client: TACHLINE_CLIENT_COMMAND split at spaces, else the built binary.
std::vector<std::string> client_command();

/// A client to run and how much shorter than the real ones its stall and no-start limits are.
struct ClientBuild {
    std::vector<std::string> command;
    int limit_divisor;
};

/// The client's test build, whose stall and no-start limits are cut by TACHLINE_CLIENT_LIMIT_DIVISOR:
/// TACHLINE_CLIENT_TEST_BUILD_COMMAND, else the built one. A run that names another client in
/// TACHLINE_CLIENT_COMMAND and no test build of it gets that client, with the real limits.
ClientBuild short_limits_client();

/// Whether the client under test is the Windows build under Wine.
bool client_under_wine();

/// Runs the client with the arguments, standard output and error on pipes, standard input
/// empty; while it runs, during(pid) is called once after the given delay, if set.
ClientRun run_client(const std::vector<std::string>& arguments, std::chrono::seconds timeout = std::chrono::seconds(60),
                     std::chrono::milliseconds delay = {}, const std::function<void(pid_t)>& during = {});

/// The same with the client the command words start.
ClientRun run_client_as(const std::vector<std::string>& command, const std::vector<std::string>& arguments,
                        std::chrono::seconds timeout = std::chrono::seconds(60), std::chrono::milliseconds delay = {},
                        const std::function<void(pid_t)>& during = {});

}  // namespace tachline::testing
