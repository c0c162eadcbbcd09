/*
 * Turns the exception that ended a connection into one console line, its text taken from
 * exception_text.
 */
#include "server/http/connection_failure.hpp"

#include "common/console.hpp"
#include "server/http/exception_text.hpp"

namespace tachline::http {

void report_connection_failure(const std::exception_ptr& failure) {
    console::err("connection closed after an error: " + exception_text(failure) + "\n");
}

}  // namespace tachline::http
