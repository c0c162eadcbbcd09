#include "common/os_error.hpp"

namespace tachline {

std::string error_text(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
    return ec.message();
}

}  // namespace tachline
