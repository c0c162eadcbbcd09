#include "process.hpp"

#include <cerrno>
#include <csignal>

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

}  // namespace

void prepare_process() {
    hold_standard_descriptors();
    // A vanished client or a closed console must never end the server.
    std::signal(SIGPIPE, SIG_IGN);
    // Thousands of browsers' connections need more descriptors than the usual soft limit.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace tachline
