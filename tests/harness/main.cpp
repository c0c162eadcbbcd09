#include <csignal>
#include <cstdio>
#include <exception>

#include <gtest/gtest.h>

#include "harness/harness.hpp"

// Every integration test binary runs in a network namespace of its own, so the server's
// fixed ports never meet the machine's network or another test binary's server.
int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        tachline::testing::enter_private_network();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot make a private network namespace: %s\n", e.what());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
