// The client's name lookup against a real DNS server (dnsmasq) in this binary's private
// network namespace, and the client itself finding the Tachline server by a DNS name. The
// binary also has a mount namespace of its own, where its own hosts file and resolv.conf
// lie over the machine's.
#include <sys/mount.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/name_lookup.hpp"
#include "client_process.hpp"
#include "server_fixture.hpp"

namespace tachline::testing {
namespace {

namespace fs = std::filesystem;
namespace lookup = client::lookup;
using Strings = std::vector<std::string>;

/// How many addresses many.lan has: more than a 512-byte UDP answer holds.
constexpr int many_addresses = 40;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

/// The temporary directory of the suite's files.
fs::path suite_directory() {
    static const fs::path directory = [] {
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/tachline-dns-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return fs::path(pattern);
    }();
    return directory;
}

/// A resolv.conf of the suite's directory with the given text.
lookup::Files files_with(const std::string& resolv_conf, const std::string& hosts = "127.0.0.1 localhost\n") {
    static int serial = 0;
    const auto dir = suite_directory();
    const std::string n = std::to_string(++serial);
    write_file(dir / ("hosts." + n), hosts);
    write_file(dir / ("resolv.conf." + n), resolv_conf);
    return {(dir / ("hosts." + n)).string(), (dir / ("resolv.conf." + n)).string()};
}

Strings texts(const std::variant<std::vector<lookup::address>, std::string>& found) {
    if (auto* error = std::get_if<std::string>(&found)) return {"error: " + *error};
    Strings out;
    for (const auto& a : std::get<std::vector<lookup::address>>(found)) out.push_back(a.to_string());
    return out;
}

/// dnsmasq on 127.0.0.1 and ::1, port 53, answering for .lan from its own records alone.
class DnsServer {
public:
    DnsServer() {
        const auto dir = suite_directory();
        std::string many;
        for (int i = 1; i <= many_addresses; ++i) many += "10.20.0." + std::to_string(i) + " many.lan\n";
        write_file(dir / "many.hosts", many);
        log_ = (dir / "dnsmasq.log").string();
        const std::string command =
            "/usr/sbin/dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --no-poll --pid-file="
            " --bind-interfaces --listen-address=127.0.0.1 --listen-address=::1 --port=53 --user=root"
            " --local=/lan/ --local=/box/ --host-record=nas.lan,192.168.7.10,fd00::7:10 --host-record=v4only.lan,192.168.7.11"
            " --host-record=tachline.lan,127.0.0.1 --host-record=box.home.lan,192.168.7.12"
            " --cname=www.lan,nas.lan --addn-hosts=" + (dir / "many.hosts").string() +
            " > " + log_ + " 2>&1";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready when it answers.
        const auto files = files_with("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
        for (int i = 0; i < 100; ++i) {
            if (std::holds_alternative<std::vector<lookup::address>>(lookup::lookup_host("nas.lan", files))) return;
            std::this_thread::sleep_for(100ms);
        }
        throw std::runtime_error("dnsmasq did not answer; its log is " + log_);
    }
    ~DnsServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DnsServer(const DnsServer&) = delete;
    DnsServer& operator=(const DnsServer&) = delete;

private:
    pid_t pid_ = -1;
    std::string log_;
};

class NameLookup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dns_ = std::make_unique<DnsServer>(); }
    static void TearDownTestSuite() { dns_.reset(); }
    static inline std::unique_ptr<DnsServer> dns_;
};

constexpr const char* fast = "options timeout:1 attempts:1\n";

TEST_F(NameLookup, AnswersOfTheServer) {
    const auto files = files_with(std::string("nameserver 127.0.0.1\nsearch home.lan\n") + fast);
    const struct {
        const char* name;
        Strings expected;
    } cases[] = {
        // Both families, IPv6 first; a CNAME; one family; a search domain; a name with a final dot.
        {"nas.lan", {"fd00::7:10", "192.168.7.10"}},
        {"NAS.lan.", {"fd00::7:10", "192.168.7.10"}},
        {"www.lan", {"fd00::7:10", "192.168.7.10"}},
        {"v4only.lan", {"192.168.7.11"}},
        {"box", {"192.168.7.12"}},
        {"nobody.lan", {"error: no such host"}},
        {"box.", {"error: no such host"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(lookup::lookup_host(c.name, files)), c.expected) << c.name;
}

TEST_F(NameLookup, TruncatedAnswerIsAskedAgainOverTcp) {
    const auto files = files_with(std::string("nameserver 127.0.0.1\n") + fast);
    const auto found = texts(lookup::lookup_host("many.lan", files));
    ASSERT_EQ(found.size(), static_cast<std::size_t>(many_addresses)) << found.front();
    for (int i = 1; i <= many_addresses; ++i) {
        const std::string address = "10.20.0." + std::to_string(i);
        EXPECT_NE(std::find(found.begin(), found.end(), address), found.end()) << address;
    }
}

TEST_F(NameLookup, ServersInTurnOverBothFamilies) {
    // Nothing listens on 127.0.0.2: the refusal moves on at once to the next server.
    EXPECT_EQ(texts(lookup::lookup_host("v4only.lan", files_with(std::string("nameserver 127.0.0.2\nnameserver ::1\n") + fast))),
              Strings{"192.168.7.11"});
    EXPECT_EQ(texts(lookup::lookup_host("v4only.lan", files_with(std::string("nameserver 127.0.0.2\n") + fast))),
              Strings{"error: no answer from the name servers (127.0.0.2)"});
    // Without a nameserver line the local server is asked.
    EXPECT_EQ(texts(lookup::lookup_host("v4only.lan", files_with(fast))), Strings{"192.168.7.11"});
}

TEST_F(NameLookup, HostsFileComesFirst) {
    const auto files = files_with(std::string("nameserver 127.0.0.1\n") + fast, "10.9.9.9 nas.lan\n");
    EXPECT_EQ(texts(lookup::lookup_host("nas.lan", files)), Strings{"10.9.9.9"});
    // No hosts file at all is no hindrance.
    auto no_hosts = files_with(std::string("nameserver 127.0.0.1\n") + fast);
    no_hosts.hosts += ".missing";
    EXPECT_EQ(texts(lookup::lookup_host("v4only.lan", no_hosts)), Strings{"192.168.7.11"});
}

/// The client finds the server through the DNS server named in /etc/resolv.conf, which this
/// binary's mount namespace replaces.
class ClientByDnsName : public ServerSuite {
protected:
    static void SetUpTestSuite() {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            throw std::runtime_error(std::string("cannot make a mount namespace: ") + std::strerror(errno));
        }
        const auto files = files_with(std::string("nameserver 127.0.0.1\nsearch lan\n") + fast);
        for (const auto& [file, over] : {std::pair{files.hosts, "/etc/hosts"}, {files.resolv_conf, "/etc/resolv.conf"}}) {
            if (::mount(file.c_str(), over, nullptr, MS_BIND, nullptr) != 0) {
                throw std::runtime_error(std::string("cannot bind ") + over + ": " + std::strerror(errno));
            }
        }
        dns_ = std::make_unique<DnsServer>();
        ServerSuite::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        ServerSuite::TearDownTestSuite();
        dns_.reset();
    }
    static inline std::unique_ptr<DnsServer> dns_;
};

TEST_F(ClientByDnsName, ServerFoundByItsDnsNameAndSearchDomain) {
    for (const char* name : {"tachline.lan", "tachline"}) {
        const auto run = run_client({"--test", "ping", "--json", "--no-report", name});
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        const auto j = nlohmann::json::parse(run.out);
        EXPECT_GT(j["ping_ms"].get<double>(), 0) << name;
    }
    const auto missing = run_client({"--test", "ping", "--no-report", "nobody.lan"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("http://nobody.lan:3000/: cannot resolve nobody.lan: no such host"), std::string::npos)
        << missing.err;
}

}  // namespace
}  // namespace tachline::testing
