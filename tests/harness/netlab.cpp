/*
 * Turns each lab operation into a run of the script that TACHLINE_NETLAB_SCRIPT names, with dir_
 * as the handle that ties up, exec, shape, pid, device and down to one lab. Calls made for their
 * effect go through run_command and judge the exit status, while queries go through output_of and
 * use what the script prints. in() runs nothing itself and leaves its command line to the caller.
 */
#include "harness/netlab.hpp"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <unistd.h>

#include "harness/harness.hpp"

namespace tachline::testing {

namespace {

const std::string script = TACHLINE_NETLAB_SCRIPT;

/// The standard output of a shell command, without its last line break; throws when it fails.
std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    // Reading to end of file comes first, since a child blocked on a full pipe would never exit
    // and pclose waits for it.
    if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

// The process id keeps concurrent test processes apart, but two labs alive in one process would
// share the directory.
NetLab::NetLab() : dir_(::testing::TempDir() + "netlab-" + std::to_string(::getpid())) {
    std::filesystem::remove_all(dir_);
    if (run_command(script + " up " + dir_ + " --owner " + std::to_string(::getpid())) != 0) {
        throw std::runtime_error("netlab.sh up failed");
    }
}

NetLab::~NetLab() {
    run_command(script + " down " + dir_);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string NetLab::in(const std::string& role, const std::string& command) const {
    return script + " exec " + dir_ + " " + role + " " + command;
}

bool NetLab::shape(const std::string& options) const {
    const int status = run_command(script + " shape " + dir_ + " " + options);
    EXPECT_EQ(status, 0) << "netlab.sh shape " << options;
    return status == 0;
}

pid_t NetLab::pid(const std::string& role) const { return std::stoi(output_of(script + " pid " + dir_ + " " + role)); }

std::string NetLab::device(const std::string& side) const { return output_of(script + " device " + dir_ + " " + side); }

std::string NetLab::address(const std::string& side) { return output_of(script + " address " + side); }

double NetLab::payload_share() {
    static const double share = [] {
        std::istringstream fields(output_of(script + " share"));
        double payload = 0, frame = 0;
        fields >> payload >> frame;
        // A failed extraction leaves a zero behind, so this also catches output that is not two
        // numbers.
        if (payload <= 0 || frame <= payload) throw std::runtime_error("netlab.sh share: no payload and frame");
        return payload / frame;
    }();
    return share;
}

}  // namespace tachline::testing
