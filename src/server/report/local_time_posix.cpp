#include <ctime>

#include "server/report/report.hpp"

namespace tachline::report {

std::tm local_time(std::time_t when) {
    // The reentrant form: workers render reports side by side.
    std::tm local{};
    ::localtime_r(&when, &local);
    return local;
}

}  // namespace tachline::report
