// Runs a program as a user does from a shell, for the tests of kiv-unzip
// (POSIX builds only: popen and the exit status macros).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testing_support {

struct CommandRun {
    int status = -1;  // the exit status; -1 when the command could not run or was killed
    std::string out;  // standard output and standard error together
};

inline CommandRun RunCommand(const std::string& command) {
    CommandRun r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) r.out.append(buf, n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

}  // namespace testing_support
