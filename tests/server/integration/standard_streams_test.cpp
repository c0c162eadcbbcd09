#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "harness/harness.hpp"

namespace {

using namespace tachline::testing;

/// Whether the descriptor is open on the null device: the server's /dev/null, which in a
/// chroot is not the one at that path here.
bool on_null_device(pid_t pid, int fd) {
    struct stat target {}, null {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    return ::stat(link.c_str(), &target) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(target.st_mode) &&
           target.st_rdev == null.st_rdev;
}

std::string descriptor_target(pid_t pid, int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
}

TEST(StandardStreams, ClosedAtStartTheyHoldNoInternalDescriptorAndTheServerServes) {
    // Under Wine the descriptors seen from here are the loader's, not the server's own, and the
    // loader itself cannot start with all three closed: its wineserver connection takes them.
    const char* wine = std::getenv("TACHLINE_WINE");
    const bool native = wine == nullptr || *wine == '\0';
    std::vector<std::vector<int>> cases = {{0}, {1}, {2}};
    if (native) cases.push_back({0, 1, 2});
    for (const std::vector<int>& closed : cases) {
        std::string name;
        for (int fd : closed) name += std::to_string(fd) + " ";
        SCOPED_TRACE("closed: " + name);
        ServerWithClosedStreams server(closed);
        ASSERT_TRUE(wait_until_accepting(3000, 30s));

        // A report and a download: with descriptor 1 reused, the report would go into it.
        for (int i = 0; i < 3; ++i) {
            const HttpResponse result = fetch("GET /result?ping=1 HTTP/1.1\r\nHost: x\r\n\r\n");
            EXPECT_EQ(result.status, 200);
            EXPECT_EQ(result.body, "OK");
        }
        const HttpResponse download = fetch("GET /downloading HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(download.status, 200);
        EXPECT_EQ(download.body.size(), 240u * 128 * 1024);
        EXPECT_EQ(fetch("GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
        EXPECT_TRUE(server.running());
        if (native) {
            for (int fd : closed) {
                EXPECT_TRUE(on_null_device(server.pid(), fd))
                    << "descriptor " << fd << " is " << descriptor_target(server.pid(), fd);
            }
        }
    }
}

}  // namespace
