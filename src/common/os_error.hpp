#pragma once

#include <cerrno>
#include <string>

#include <boost/system/error_code.hpp>

namespace tachline {

/// The system's description of an operating-system error number followed by
/// " (os error N)", e.g. "Address already in use (os error 98)".
std::string os_error_text(int code);

/// An operating-system error number as an error code of the system's category.
inline boost::system::error_code system_error_code(int code) { return {code, boost::system::system_category()}; }

/// The error of the POSIX call that just failed, from errno.
inline boost::system::error_code errno_error_code() { return system_error_code(errno); }

/// os_error_text for system errors; any other error is shown by its own message alone.
std::string error_text(const boost::system::error_code& ec);

}  // namespace tachline
