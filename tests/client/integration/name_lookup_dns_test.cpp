// The client's name lookup against a real DNS server (dnsmasq) and against fake ones that
// answer as a table says or not at all, in this binary's private network namespace; the
// client itself finding the Tachline server by a DNS name, and bounded by its time-out and
// Ctrl+C while servers are silent. The binary also has a mount namespace of its own, where
// its own hosts file and resolv.conf lie over the machine's.
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/lookup/name_lookup.hpp"
#include "harness/client_process.hpp"
#include "harness/server_fixture.hpp"

namespace tachline::testing {
namespace {

namespace fs = std::filesystem;
namespace lookup = client::lookup;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

/// How many addresses many.lan has: more than a 512-byte UDP answer holds.
constexpr int many_addresses = 40;

// A file that could not be opened leaves the stream failed, so the one check after the write
// covers the open as well.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

/// The temporary directory of the suite's files.
fs::path suite_directory() {
    // Made at the first call and kept for the rest of the process, so the files of different tests
    // lie side by side. An empty TMPDIR counts as unset. mkdtemp writes the final name over the
    // X's in place, which is why pattern is a plain string that is returned afterwards.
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
    // The number makes a new pair of files at each call (hosts.1 with resolv.conf.1, then hosts.2
    // with resolv.conf.2), so paths handed out earlier keep their contents.
    static int serial = 0;
    const auto dir = suite_directory();
    const std::string n = std::to_string(++serial);
    write_file(dir / ("hosts." + n), hosts);
    write_file(dir / ("resolv.conf." + n), resolv_conf);
    return {(dir / ("hosts." + n)).string(), (dir / ("resolv.conf." + n)).string()};
}

// Flattens both outcomes of a lookup into one list, so a test compares addresses and failures
// alike with a single EXPECT_EQ. An error becomes one element starting with "error: "; addresses
// keep the order the lookup gave them, which the tests for IPv6 first depend on.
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
        // The machine's own configuration, hosts file and name servers are kept out. --local makes
        // dnsmasq answer for .lan and .box by itself, so an unknown name there is refused as
        // nonexistent instead of being forwarded. The output goes to the log that the exception
        // below names.
        const std::string command =
            "/usr/sbin/dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --no-poll --pid-file="
            " --bind-interfaces --listen-address=127.0.0.1 --listen-address=::1 --port=53 --user=root"
            " --local=/lan/ --local=/box/ --host-record=nas.lan,192.168.7.10,fd00::7:10 --host-record=v4only.lan,192.168.7.11"
            " --host-record=tachline.lan,127.0.0.1 --host-record=box.home.lan,192.168.7.12"
            " --cname=www.lan,nas.lan --addn-hosts=" + (dir / "many.hosts").string() +
            " > " + log_ + " 2>&1";
        // The shell is there for the redirection; its exec puts dnsmasq in the same process, so
        // pid_ is dnsmasq itself and the destructor's signal reaches it. A child whose exec failed
        // leaves by _exit, without running the test binary's own exit handlers.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready when it answers.
        const auto files = files_with("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
        // Up to 100 lookups with 100 ms after each, so at least 10 s of patience. A refused or
        // unanswered query gives the error text instead of addresses and leads to another round.
        for (int i = 0; i < 100; ++i) {
            if (std::holds_alternative<std::vector<lookup::address>>(lookup::lookup_host("nas.lan", files))) return;
            std::this_thread::sleep_for(100ms);
        }
        throw std::runtime_error("dnsmasq did not answer; its log is " + log_);
    }
    ~DnsServer() {
        // kill with -1 would signal every process it may, hence the test for a real child. Waiting
        // for the exit also means port 53 is free again once the destructor returns.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would signal and wait for the same process a second time.
    DnsServer(const DnsServer&) = delete;
    DnsServer& operator=(const DnsServer&) = delete;

private:
    pid_t pid_ = -1;
    std::string log_;
};

class NameLookup : public ::testing::Test {
protected:
    // One dnsmasq serves the whole suite. It is stopped at the end because ClientByDnsName starts
    // another on the same two addresses and port.
    static void SetUpTestSuite() { dns_ = std::make_unique<DnsServer>(); }
    static void TearDownTestSuite() { dns_.reset(); }
    static inline std::unique_ptr<DnsServer> dns_;
};

// One attempt of one second for each server, so a test that meets a dead server stays short. It is
// appended after the nameserver and search lines and ends its own line.
constexpr const char* fast = "options timeout:1 attempts:1\n";

TEST_F(NameLookup, AnswersOfTheServer) {
    // The search domain is what turns "box" into box.home.lan, 192.168.7.12. With the final dot
    // the name is complete and no domain is added, so "box." has to fail although "box" succeeds.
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

// The count together with the search for each of the 40 different addresses means exactly this set
// was found, with no duplicates; their order is left open. If the lookup failed, the list has one
// element, the error text, which the assertion prints.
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
    // The same refusal with no server left to move on to: the lookup fails and the message lists
    // the server that was asked.
    EXPECT_EQ(texts(lookup::lookup_host("v4only.lan", files_with(std::string("nameserver 127.0.0.2\n") + fast))),
              Strings{"error: no answer from the name servers (127.0.0.2)"});
    // Without a nameserver line the local server is asked.
    EXPECT_EQ(texts(lookup::lookup_host("v4only.lan", files_with(fast))), Strings{"192.168.7.11"});
}

TEST_F(NameLookup, HostsFileComesFirst) {
    // dnsmasq knows nas.lan under other addresses, so the result tells which source was used. It
    // is the hosts entry alone: the name's IPv6 address from DNS is not added to it.
    const auto files = files_with(std::string("nameserver 127.0.0.1\n") + fast, "10.9.9.9 nas.lan\n");
    EXPECT_EQ(texts(lookup::lookup_host("nas.lan", files)), Strings{"10.9.9.9"});
    // No hosts file at all is no hindrance.
    auto no_hosts = files_with(std::string("nameserver 127.0.0.1\n") + fast);
    no_hosts.hosts += ".missing";
    EXPECT_EQ(texts(lookup::lookup_host("v4only.lan", no_hosts)), Strings{"192.168.7.11"});
}

/// Lays the files over /etc/hosts and /etc/resolv.conf in a mount namespace of this binary's
/// own, for the clients it starts.
void use_in_etc(const lookup::Files& files) {
    // The order matters. The new namespace starts as a copy whose mounts may still be shared with
    // the machine's; making them private, from the root down, keeps the binds below from spreading
    // back. Processes started later inherit the namespace. A further call lays its files over
    // those of the call before.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        throw std::runtime_error(std::string("cannot make a mount namespace: ") + std::strerror(errno));
    }
    for (const auto& [file, over] : {std::pair{files.hosts, "/etc/hosts"}, {files.resolv_conf, "/etc/resolv.conf"}}) {
        if (::mount(file.c_str(), over, nullptr, MS_BIND, nullptr) != 0) {
            throw std::runtime_error(std::string("cannot bind ") + over + ": " + std::strerror(errno));
        }
    }
}

/// What a FakeDns says to a question.
struct Reply {
    /// No datagram back at all.
    bool silent = false;
    /// 0, 2 SERVFAIL, 3 NXDOMAIN, 5 REFUSED.
    int rcode = 0;
    /// Only those of the question's type are sent.
    Strings addresses;
};
using Replies = std::function<Reply(const std::string& name)>;
// For handlers that are never to answer. The query still gets into the log, so a test can see that
// the server was asked; the rcode plays no part.
const Reply silent{true, 0, {}};

/// A DNS server on UDP port 53 of one address that answers by the question's name and keeps
/// a log of the names asked.
class FakeDns {
public:
    // The handler runs on the server's thread, not the test's, so whatever it refers to has to
    // outlive this object.
    FakeDns(const std::string& at, Replies replies) : replies_(std::move(replies)) {
        const auto a = boost::asio::ip::make_address(at);
        fd_ = ::socket(a.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const boost::asio::ip::udp::endpoint endpoint(a, 53);
        if (fd_ < 0 || ::bind(fd_, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0)
            throw std::runtime_error("cannot bind " + at + ":53: " + std::strerror(errno));
        // Started after the bind, so a query sent as soon as the constructor returns waits in the
        // socket even if the thread has not polled yet.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDns() {
        // The thread uses the socket until it has been joined, so the descriptor is closed last.
        // serve() looks at the flag after each poll of at most 20 ms, which keeps this wait short.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    FakeDns(const FakeDns&) = delete;
    FakeDns& operator=(const FakeDns&) = delete;
    /// The names asked for, once per query (A and AAAA each).
    Strings asked() {
        // A copy made under the lock, as the server's thread may be appending a name at the same
        // moment.
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    // Handles one datagram at a time: reads the name and type of its question, logs the name, asks
    // the handler and builds the answer on top of the question's own bytes. Datagrams too short to
    // hold a header or a whole question are dropped without a log entry.
    void serve() {
        std::uint8_t buffer[1500];
        while (!stop_) {
            pollfd entry{fd_, POLLIN, 0};
            // The short time-out is what lets the loop see stop_ when no queries come.
            if (::poll(&entry, 1, 20) <= 0) continue;
            sockaddr_storage peer{};
            socklen_t peer_size = sizeof peer;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peer_size);
            if (n < 12) continue;
            std::string name;
            std::size_t at = 12;
            // A name is a row of labels, each a length byte and that many characters, ended by a
            // zero byte. For nas.lan the labels start at 12 and 16, and the loop ends with at on
            // the zero byte at 20.
            while (at < static_cast<std::size_t>(n) && buffer[at] != 0) {
                if (!name.empty()) name += '.';
                name.append(reinterpret_cast<const char*>(buffer + at + 1), buffer[at]);
                at += 1 + buffer[at];
            }
            // The zero byte, two bytes of type and two of class must still be there: for nas.lan
            // the datagram needs at least 25 bytes.
            if (at + 5 > static_cast<std::size_t>(n)) continue;
            const std::uint16_t type = static_cast<std::uint16_t>(buffer[at + 1] << 8 | buffer[at + 2]);
            {
                // Logged before the reply is chosen, so silent servers keep a log too, and a name
                // is in it by the time its answer reaches the client. The lock is released before
                // the handler runs.
                std::lock_guard lock(mutex_);
                asked_.push_back(name);
            }
            const Reply reply = replies_(name);
            if (reply.silent) continue;
            // Copying the header and the question gives the answer the query's ID and the same
            // question, by which a resolver matches the two. What follows the question in the
            // query is left out.
            std::vector<std::uint8_t> out(buffer, buffer + at + 5);
            // Marks the message as a response with recursion desired; the next byte says recursion
            // is available and carries the rcode in its low four bits, so NXDOMAIN gives 0x83. The
            // truncation bit stays clear.
            out[2] = 0x81;
            out[3] = static_cast<std::uint8_t>(0x80 | reply.rcode);
            for (const auto& text : reply.addresses) {
                const auto a = boost::asio::ip::make_address(text);
                if (a.is_v6() != (type == lookup::type_aaaa)) continue;
                std::vector<std::uint8_t> data;
                if (a.is_v4()) {
                    const auto bytes = a.to_v4().to_bytes();
                    data.assign(bytes.begin(), bytes.end());
                } else {
                    const auto bytes = a.to_v6().to_bytes();
                    data.assign(bytes.begin(), bytes.end());
                }
                // One answer record: a pointer to the name at offset 12, the type asked for, class
                // IN, 60 seconds to live, and the length of the address, 4 or 16 bytes.
                out.insert(out.end(), {0xC0, 12, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                                       0, 1, 0, 0, 0, 60, 0, static_cast<std::uint8_t>(data.size())});
                out.insert(out.end(), data.begin(), data.end());
                // The low byte of the header's answer count, which is zero in a query and so
                // counts the records appended here.
                ++out[7];
            }
            ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&peer), peer_size);
        }
    }
    Replies replies_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    // Guards asked_, which the server's thread writes and the test reads.
    std::mutex mutex_;
    Strings asked_;
    std::thread thread_;
};

// The callers compare the result with zero and not with an exact number, since one lookup asks for
// a name once for each address family.
std::size_t count(const Strings& list, const std::string& name) {
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), name));
}

TEST(SpecialUseName, AnsweredWithoutAQuery) {
    // This server has an address for any name at all, so a special name that was sent out by
    // mistake would come back with the ordinary addresses. The hosts file is empty, so the
    // loopback addresses cannot come from there either.
    FakeDns dns("127.0.0.2", [](const std::string&) { return Reply{false, 0, {"192.0.2.1", "2001:db8::1"}}; });
    const auto files = files_with(std::string("nameserver 127.0.0.2\nsearch home.lan\n") + fast, "");
    const Strings loopback{"::1", "127.0.0.1"}, invalid{"error: no such host: names under .invalid cannot exist"};
    const Strings ordinary{"2001:db8::1", "192.0.2.1"};
    const struct {
        const char* name;
        Strings expected;
        bool asked;
    } cases[] = {
        {"localhost", loopback, false},
        {"LocalHost.", loopback, false},
        {"nas.localhost", loopback, false},
        {"nosuchhost.invalid", invalid, false},
        {"x.INVALID.", invalid, false},
        {"invalid", invalid, false},
        // Names under .test are ordinary names.
        {"nas.test", ordinary, true},
        {"localhost.lan", ordinary, true},
    };
    for (const auto& c : cases) {
        // One server and one log serve all the cases, so what counts is whether the log grew
        // during this lookup.
        const std::size_t before = dns.asked().size();
        EXPECT_EQ(texts(lookup::lookup_host(c.name, files)), c.expected) << c.name;
        EXPECT_EQ(dns.asked().size() > before, c.asked) << c.name;
    }
}

/// A server answering for the names of a table, and NXDOMAIN for every other one.
Replies table(std::map<std::string, Reply> entries) {
    // The table moves into the function and lives as long as the server that holds it, so callers
    // may pass a temporary.
    return [entries = std::move(entries)](const std::string& name) {
        const auto found = entries.find(name);
        return found == entries.end() ? Reply{false, 3, {}} : found->second;
    };
}

TEST(Search, EndsAtTheFirstNameWithAnAnswer) {
    // ndots 1: the search domains are tried before the bare name.
    const std::string conf = std::string("nameserver 127.0.0.3\nsearch a.lan b.lan c.lan\n") + fast;
    // NODATA is rcode 0 without addresses: the name exists but has none. An NXDOMAIN needs no
    // entry, as table() gives it for names it does not list.
    const Reply nas{false, 0, {"192.168.7.10"}}, servfail{false, 2, {}}, nodata{false, 0, {}};
    const struct {
        const char* what;
        std::map<std::string, Reply> entries;
        Strings expected;
        Strings asked;
    } cases[] = {
        {"an address ends the search", {{"nas.a.lan", nas}, {"nas.b.lan", nas}}, {"192.168.7.10"}, {"nas.a.lan"}},
        {"NXDOMAIN moves on to the next name", {{"nas.b.lan", nas}}, {"192.168.7.10"}, {"nas.a.lan", "nas.b.lan"}},
        {"NODATA moves on to the next name", {{"nas.a.lan", nodata}, {"nas.b.lan", nas}}, {"192.168.7.10"},
         {"nas.a.lan", "nas.b.lan"}},
        {"SERVFAIL moves on to the next name", {{"nas.a.lan", servfail}, {"nas.b.lan", nas}}, {"192.168.7.10"},
         {"nas.a.lan", "nas.b.lan"}},
        {"silence ends the search", {{"nas.a.lan", silent}, {"nas.b.lan", nas}},
         {"error: no answer from the name servers (127.0.0.3)"}, {"nas.a.lan"}},
        {"every name NXDOMAIN", {}, {"error: no such host"}, {"nas.a.lan", "nas.b.lan", "nas.c.lan", "nas"}},
    };
    for (const auto& c : cases) {
        // A new server for each case starts with an empty log. It is gone at the end of the round,
        // which frees the address for the next.
        FakeDns dns("127.0.0.3", table(c.entries));
        EXPECT_EQ(texts(lookup::lookup_host("nas", files_with(conf, ""))), c.expected) << c.what;
        const Strings asked = dns.asked();
        // Checks the names that must not be asked as well as those that must: after an address for
        // nas.a.lan, the other three have to be missing from the log. The order of the queries is
        // not checked.
        for (const auto& name : {"nas.a.lan", "nas.b.lan", "nas.c.lan", "nas"}) {
            EXPECT_EQ(count(asked, name) > 0, std::find(c.asked.begin(), c.asked.end(), name) != c.asked.end())
                << c.what << ": " << name;
        }
    }
}

TEST(Search, MessageSaysWhichKindOfFailure) {
    // Two servers, asked in turn; the second only when the first gives no definite answer.
    const std::string conf = std::string("nameserver 127.0.0.4\nnameserver 127.0.0.5\n") + fast;
    const Reply servfail{false, 2, {}}, refused{false, 5, {}}, nxdomain{false, 3, {}}, nodata{false, 0, {}};
    // The pairs are chosen so that the message shows whose answer counted. With NODATA first and
    // NXDOMAIN second, asking on would give "no such host"; with SERVFAIL first, the second
    // server's NXDOMAIN is the result. If one server refuses and the other is silent, the refusal
    // is reported and the silent one is not listed.
    const struct {
        const char* what;
        Reply first, second;
        std::string expected;
    } cases[] = {
        {"the name does not exist", nxdomain, nxdomain, "no such host"},
        {"it exists without an address", nodata, nxdomain, "the name has no IPv6 or IPv4 address"},
        {"both servers fail", servfail, refused,
         "the name servers would not answer (127.0.0.4: SERVFAIL, 127.0.0.5: REFUSED)"},
        {"one fails, one is silent", refused, silent, "the name servers would not answer (127.0.0.4: REFUSED)"},
        {"a failing server hands on to the next", servfail, nxdomain, "no such host"},
        {"no answer at all", silent, silent, "no answer from the name servers (127.0.0.4, 127.0.0.5)"},
    };
    for (const auto& c : cases) {
        // The handlers refer to the case in the table, which outlives both servers of the round.
        FakeDns first("127.0.0.4", [&](const std::string&) { return c.first; });
        FakeDns second("127.0.0.5", [&](const std::string&) { return c.second; });
        EXPECT_EQ(texts(lookup::lookup_host("nas.lan", files_with(conf, ""))), Strings{"error: " + c.expected})
            << c.what;
    }
}

/// The resolv.conf of silent servers, with search domains and options.
std::string silent_conf(int servers, int domains, const char* options) {
    std::string conf;
    for (int i = 0; i < servers; ++i) conf += "nameserver 127.0.0." + std::to_string(10 + i) + "\n";
    if (domains > 0) {
        conf += "search";
        for (int i = 0; i < domains; ++i) conf += " d" + std::to_string(i) + ".lan";
        conf += "\n";
    }
    return conf + "options " + options + "\n";
}

/// Silent servers on 127.0.0.10 and on.
std::vector<std::unique_ptr<FakeDns>> silent_servers(int count) {
    // Uses the same addresses as silent_conf and goes with the same number of servers: an address
    // with nothing bound to it would refuse the query at once instead of staying silent. FakeDns
    // can be neither copied nor moved, hence the pointers.
    std::vector<std::unique_ptr<FakeDns>> servers;
    for (int i = 0; i < count; ++i) {
        servers.push_back(std::make_unique<FakeDns>("127.0.0." + std::to_string(10 + i),
                                                    Replies([](const std::string&) { return silent; })));
    }
    return servers;
}

/// How much later than its deadline a lookup may end: the last poll's rounding and a busy machine.
constexpr auto slack = 300ms;

TEST(Deadline, BoundsAllNamesServersAndAttempts) {
    // By their options these would ask for far longer than the deadline allows: in the first case
    // one name alone stands for 3 servers x 2 attempts x 1 s = 6 s, against 600 ms.
    const struct {
        int servers, domains;
        const char* options;
        std::chrono::milliseconds deadline;
    } cases[] = {
        {3, 6, "timeout:1 attempts:2", 600ms},
        {1, 0, "timeout:30 attempts:5", 300ms},
        {3, 2, "timeout:1 attempts:1 ndots:3", 800ms},
        {2, 6, "timeout:5 attempts:2", 400ms},
    };
    for (const auto& c : cases) {
        const auto servers = silent_servers(c.servers);
        const auto files = files_with(silent_conf(c.servers, c.domains, c.options), "");
        const std::string what = std::to_string(c.servers) + " servers, " + std::to_string(c.domains) + " domains, " +
                                 c.options + ": ";
        const auto start = Clock::now();
        // The deadline is a point in time, counted from just before the call, so starting the
        // servers and writing the files does not use it up. There is no stop function here.
        const auto found = texts(lookup::lookup_host("server", files, {start + c.deadline, nullptr}));
        const auto took = Clock::now() - start;
        EXPECT_LE(took, c.deadline + slack) << what;
        ASSERT_EQ(found.size(), 1u) << what;
        // The list of servers differs in length between the cases, so just its start is compared.
        // The ending tells a lookup cut off by its deadline from one that ran through its
        // attempts, whose message lacks these words.
        EXPECT_TRUE(found[0].starts_with("error: no answer from the name servers (127.0.0.10")) << what << found[0];
        EXPECT_TRUE(found[0].ends_with(") within the time-out")) << what << found[0];
        // The time is shared out, so each server hears the first name before it runs out.
        for (const auto& server : servers) EXPECT_FALSE(server->asked().empty()) << what;
    }
}

// At namespace scope, so the lambdas below can use it without a capture.
std::atomic<bool> stop_now{false};

TEST(Deadline, StopEndsTheLookupAtOnce) {
    FakeDns dns("127.0.0.10", [](const std::string&) { return silent; });
    const auto files = files_with(silent_conf(1, 6, "timeout:30 attempts:5"), "");
    // Set back for a repeated run of the test in the same process.
    stop_now = false;
    std::thread stopper([] {
        std::this_thread::sleep_for(200ms);
        stop_now = true;
    });
    const auto start = Clock::now();
    // No deadline at all: with 30 s for a query, only the stop function can end the lookup within
    // the 500 ms allowed below.
    const lookup::Bounds bounds{Clock::time_point::max(), [] { return stop_now.load(); }};
    const auto found = texts(lookup::lookup_host("server", files, bounds));
    const auto took = Clock::now() - start;
    stopper.join();
    EXPECT_EQ(found, Strings{"error: interrupted"});
    EXPECT_LE(took, 200ms + slack);
}

/// The real client with a resolv.conf of silent servers: three of them, six search domains,
/// one second for each query and two attempts, 42 s of asking without a deadline.
class ClientWithSilentServers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The files are laid over /etc once, before the first client starts. The servers are made
        // anew in SetUp, because the tests judge by logs that must start empty.
        use_in_etc(files_with(silent_conf(3, 6, "timeout:1 attempts:2")));
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so servers_.front() is not reached
        // while the vector is empty.
        if (client_under_wine()) GTEST_SKIP() << "the Windows build asks the system's resolver";
        servers_ = silent_servers(3);
    }
    std::vector<std::unique_ptr<FakeDns>> servers_;
};

TEST_F(ClientWithSilentServers, TimeoutBoundsTheLookup) {
    const auto start = Clock::now();
    const auto run = run_client({"--timeout", "1", "--no-report", "server"}, 10s);
    const auto took = Clock::now() - start;
    EXPECT_EQ(run.status, 1) << run.err;
    // 1 s of time-out, 300 ms of slack and 200 ms for starting and ending the process: 1.5 s in
    // all.
    EXPECT_LE(took, 1s + slack + 200ms) << run.err;
    EXPECT_NE(run.err.find("http://server:3000/: cannot resolve server: no answer from the name servers (127.0.0.10, "
                           "127.0.0.11, 127.0.0.12) within the time-out"),
              std::string::npos)
        << run.err;
}

TEST_F(ClientWithSilentServers, CtrlCEndsTheLookupWith130) {
    // Ctrl+C once the lookup is under way (the first name server has been asked): earlier, a
    // slow start would meet the signal before the client handles it.
    Clock::time_point interrupted{};
    const auto interrupt = [&](pid_t pid) {
        // Gives up waiting after 10 s and sends the signal all the same, so the client is not left
        // running; the assertion after the run then reports that the server was never asked.
        const auto limit = Clock::now() + 10s;
        while (servers_.front()->asked().empty() && Clock::now() < limit) std::this_thread::sleep_for(5ms);
        interrupted = Clock::now();
        ::kill(pid, SIGINT);
    };
    // The 30 s time-out is far off, so an early end comes from the signal; a time-out would also
    // give status 1, not 130.
    const auto run = run_client({"--timeout", "30", "--no-report", "server"}, 20s, 1ms, interrupt);
    const auto took = Clock::now() - interrupted;
    ASSERT_FALSE(servers_.front()->asked().empty()) << run.err;
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_LE(took, slack + 200ms) << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
}

TEST_F(ClientWithSilentServers, InvalidNamesAreNotAsked) {
    // Capitals and the final dot make no difference to the rule, and the message repeats the name
    // as it was typed.
    const auto run = run_client({"--no-report", "nosuchhost.INVALID."}, 10s);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot resolve nosuchhost.INVALID.: no such host: names under .invalid cannot exist"),
              std::string::npos)
        << run.err;
    for (const auto& server : servers_) EXPECT_TRUE(server->asked().empty());
}

/// The client finds the server through the DNS server named in /etc/resolv.conf, which this
/// binary's mount namespace replaces.
class ClientByDnsName : public ServerSuite {
protected:
    static void SetUpTestSuite() {
        // The files and the DNS server are in place before any client starts. These static
        // functions hide those of ServerSuite, which therefore have to be called by name; the
        // teardown goes in the reverse order.
        use_in_etc(files_with(std::string("nameserver 127.0.0.1\nsearch lan\n") + fast));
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
