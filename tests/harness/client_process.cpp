#include "harness/client_process.hpp"

#include "harness/harness.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tachline::testing {

std::vector<std::string> client_command() {
    return command_from_environment("TACHLINE_CLIENT_COMMAND", TACHLINE_CLIENT_BINARY);
}

bool client_under_wine() {
    // Set by the Wine run alone; an emulated client is a Linux process like the native one.
    const char* wine = std::getenv("TACHLINE_WINE");
    return wine != nullptr && *wine != '\0';
}

ClientBuild short_limits_client() {
    const char* test_build = std::getenv("TACHLINE_CLIENT_TEST_BUILD_COMMAND");
    if (test_build != nullptr && *test_build != '\0') {
        return {command_from_environment("TACHLINE_CLIENT_TEST_BUILD_COMMAND", ""), TACHLINE_CLIENT_LIMIT_DIVISOR};
    }
    const char* other = std::getenv("TACHLINE_CLIENT_COMMAND");
    if (other != nullptr && *other != '\0') return {client_command(), 1};
    return {{TACHLINE_CLIENT_TEST_BUILD_BINARY}, TACHLINE_CLIENT_LIMIT_DIVISOR};
}

ClientRun run_client(const std::vector<std::string>& arguments, std::chrono::seconds timeout, std::chrono::milliseconds delay,
                     const std::function<void(pid_t)>& during) {
    return run_client_as(client_command(), arguments, timeout, delay, during);
}

ClientRun run_client_as(const std::vector<std::string>& command, const std::vector<std::string>& arguments,
                        std::chrono::seconds timeout, std::chrono::milliseconds delay,
                        const std::function<void(pid_t)>& during) {
    prepare_wine();
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    std::vector<std::string> words = command;
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + words[0]);

    ClientRun run;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + timeout;
    bool called = !during;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (!called && std::chrono::steady_clock::now() >= start + delay) {
            during(pid);
            called = true;
        }
        if (::poll(fds, 2, 50) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int status = 0;
    if (open > 0) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    run.status = open > 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
    return run;
}

}  // namespace tachline::testing
