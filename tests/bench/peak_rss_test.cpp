// bench/peak-rss gives the memory benchmark its figures: the peak it writes
// must be the command's own, and its exit status the command's.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs peak-rss on `command`, writing to `out`; its exit status.
int RunPeakRss(const std::string& out, const std::vector<std::string>& command) {
    std::vector<std::string> args = {KIV_PEAK_RSS, out};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct PeakCase {
    const char* what;
    const char* command;
    int status;
    long minKib;  // the peak's bounds
    long maxKib;
};

// The shell execs the last command of its -c string, so the peaks measured
// are dd's and the signalled shell's own.
const PeakCase kCases[] = {
    {"a 64 MiB buffer filled", "exec dd if=/dev/zero of=/dev/null bs=64M count=1 status=none", 0,
     64 * 1024, 80 * 1024},
    {"a small program", "exec true", 0, 64, 16 * 1024},
    {"an exit status passed on", "exit 3", 3, 64, 16 * 1024},
    {"a signal: 128 + its number", "kill -TERM $$", 128 + 15, 64, 16 * 1024},
    {"an uncatchable signal", "kill -KILL $$", 128 + 9, 64, 16 * 1024},
};

TEST(PeakRss, ReportsTheCommandsPeakAndStatus) {
    const std::string out = testing::TempDir() + "peak-rss-" + std::to_string(getpid());
    for (const PeakCase& c : kCases) {
        SCOPED_TRACE(c.what);
        std::remove(out.c_str());
        EXPECT_EQ(RunPeakRss(out, {"sh", "-c", c.command}), c.status);
        std::ifstream result(out);
        long kib = -1;
        double seconds = -1;
        ASSERT_TRUE(result >> kib >> seconds);
        EXPECT_GE(kib, c.minKib);
        EXPECT_LE(kib, c.maxKib);
        EXPECT_GE(seconds, 0.0);
    }
    std::remove(out.c_str());
}

TEST(PeakRss, WritesNothingForACommandThatCannotStart) {
    const std::string out = testing::TempDir() + "peak-rss-none-" + std::to_string(getpid());
    std::remove(out.c_str());
    EXPECT_EQ(RunPeakRss(out, {"/nonexistent/command"}), 127);
    EXPECT_FALSE(std::ifstream(out).good());
}

}  // namespace
