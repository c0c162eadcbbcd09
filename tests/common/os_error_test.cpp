/*
 * Checks the text made from a system error number, given as an errno value or as a Boost error
 * code. The expected numbers and wording are those of Linux with glibc.
 */
#include "common/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(OsErrorText, IsTheSystemTextAndTheNumber) {
    EXPECT_EQ(tachline::os_error_text(EADDRINUSE), "Address already in use (os error 98)");
    EXPECT_EQ(tachline::os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(tachline::os_error_text(EAFNOSUPPORT), "Address family not supported by protocol (os error 97)");
    // Only the suffix is compared, since the wording for an unknown number belongs to the C
    // library.
    const std::string unknown = tachline::os_error_text(99999);
    EXPECT_TRUE(unknown.ends_with(" (os error 99999)")) << unknown;
    EXPECT_EQ(tachline::error_text(boost::system::error_code(EADDRINUSE, boost::system::system_category())),
              "Address already in use (os error 98)");
}

}  // namespace
