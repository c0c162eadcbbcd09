#include "server/process.hpp"

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tachline {

namespace {

// Started with a standard stream closed, the first descriptor the process opens would take its
// number, and the reports would go into a socket or an event descriptor. /dev/null holds the place.
void hold_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower numbers are open by now, so open takes exactly this one.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// Nothing flushed or destroyed, as in a death by the signal; 128 + its number is how containers report one.
void end_as_the_signal_would(int signal_number) { ::_exit(128 + signal_number); }

// As PID 1 (a container's first process) these have no default action: a stop would wait for SIGKILL.
void end_on_stop_signals_as_process_one() {
    if (::getpid() != 1) return;
    for (const int signal_number : {SIGTERM, SIGINT}) {
        struct sigaction current {};
        // A signal the starter set to be ignored stays ignored, as it would elsewhere.
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = end_as_the_signal_would;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace

void prepare_process() {
    hold_standard_descriptors();
    end_on_stop_signals_as_process_one();
    // A vanished client or a closed console must never end the server.
    std::signal(SIGPIPE, SIG_IGN);
    // Thousands of browsers' connections need more descriptors than the usual soft limit.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::optional<std::uint64_t> open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace tachline
