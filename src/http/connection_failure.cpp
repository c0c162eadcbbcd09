#include "http/connection_failure.hpp"

#include "console.hpp"
#include "exception_text.hpp"

namespace tachline::http {

void report_connection_failure(const std::exception_ptr& failure) {
    console::err("connection closed after an error: " + exception_text(failure) + "\n");
}

}  // namespace tachline::http
