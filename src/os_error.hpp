#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace tachline {

/// The system's description of an operating-system error number followed by
/// " (os error N)", e.g. "Address already in use (os error 98)".
std::string os_error_text(int code);

/// os_error_text for system errors; any other error is shown by its own message alone.
std::string error_text(const boost::system::error_code& ec);

}  // namespace tachline
