/*
 * Rethrows the stored exception to learn its type, which the pointer alone does not tell; failure
 * must not be null.
 */
#include "server/http/exception_text.hpp"

namespace tachline {

std::string exception_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace tachline
