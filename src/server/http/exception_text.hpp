#pragma once

#include <exception>
#include <string>

namespace tachline {

/// What a caught exception says of itself: what() of a standard exception, else
/// "unknown exception".
std::string exception_text(const std::exception_ptr& failure);

}  // namespace tachline
