#pragma once

#include <string>

#include <sys/types.h>

namespace tachline::testing {

/// The shaped-network lab of tests/harness/netlab.sh: a client, a router and a server, each a
/// network namespace, joined through the router, which shapes what it forwards. Made when
/// constructed (its namespaces end with the test process at the latest), ended when destroyed.
class NetLab {
public:
    NetLab();
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    /// A shell command line that runs the command in the namespace ("client", "router" or
    /// "server") as the same process, so that a shell's $! is the command's own id.
    std::string in(const std::string& role, const std::string& command) const;
    /// Sets what netlab.sh shape's options give ("--down 100 --up 40 --queue 10ms"); false,
    /// with the test failed, when the script refused them.
    bool shape(const std::string& options) const;
    /// The process that holds the namespace: /proc/PID/net/dev is that namespace's.
    pid_t pid(const std::string& role) const;
    /// The router's interface sending towards that side ("client" or "server").
    std::string device(const std::string& side) const;

    /// That side's address.
    static std::string address(const std::string& side);
    /// The TCP payload of a full frame over the frame, what goodput a tbf rate gives.
    static double payload_share();

private:
    std::string dir_;
};

}  // namespace tachline::testing
