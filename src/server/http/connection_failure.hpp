#pragma once

#include <exception>

namespace tachline::http {

/// Tells the console that a connection was closed because of the exception; whatever
/// ended one connection ends nothing else.
void report_connection_failure(const std::exception_ptr& failure);

}  // namespace tachline::http
