#include "process.hpp"

#include <csignal>

#include <sys/resource.h>

namespace tachline {

void prepare_process() {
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
