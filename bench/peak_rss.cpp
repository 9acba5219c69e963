// Runs a command and writes its peak resident memory (KiB) and wall time
// (seconds) to a file, as "KIB SECONDS":
//   peak-rss OUTPUT_FILE COMMAND [ARGS...]
// The peak is read from /proc/PID/status (VmHWM) while the command is stopped
// at its exit, before its memory is released: the peak of the program it runs
// then (a shell that execs a command is measured as that command). What wait4
// and /usr/bin/time report instead (ru_maxrss) comes from the kernel's per-CPU
// batched counters: it lags the true count by up to 31 pages per CPU and per
// kind of page, so one run's figure can be 150 KiB off either way, more than
// the differences this benchmark looks for. The exit status is the command's
// (128 + signal when a signal ended it, 127 when it could not be started).
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// VmHWM of a stopped process, in KiB; -1 when it cannot be read.
long PeakKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak-rss OUTPUT_FILE COMMAND [ARGS...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    long peak = -1;
    bool started = false;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) < 0) {
            if (errno == EINTR) continue;
            std::perror("waitpid");
            return 2;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        int deliver = WSTOPSIG(status);
        const int event = status >> 16;
        if (!started && deliver == SIGTRAP) {
            // The stop after the first exec: from here on, later execs (a
            // shell's exec of its last command) stop as events, and the exit
            // stops once more.
            started = true;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                   PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
            deliver = 0;
        } else if (event != 0) {
            if (event == PTRACE_EVENT_EXIT) peak = PeakKib(pid);
            deliver = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, deliver);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (peak < 0) return code != 0 ? code : 2;
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    std::fprintf(out, "%ld %.2f\n", peak, seconds.count());
    std::fclose(out);
    return code;
}
