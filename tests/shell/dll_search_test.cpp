// The installer restricts DLL loading at start-up; the shell's link object
// must still load afterwards. Each restriction runs in a process of its own
// (the probe), since it cannot be undone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testing.h"

namespace {

std::string ProbePath() {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path = self;
    return path.substr(0, path.find_last_of('\\') + 1) + "dll_search_probe.exe";
}

DWORD RunProbe(const std::string& flags, const std::string& output) {
    std::string command = "\"" + ProbePath() + "\" " + flags + " \"" + output + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 1000 + GetLastError();
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 999;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

TEST(DllSearch, LinkObjectLoadsUnderEachRestriction) {
    const struct {
        const char* label;
        const char* flags;
    } cases[] = {
        {"system folder only", "800"},                       // LOAD_LIBRARY_SEARCH_SYSTEM32
        {"system folder and added folders", "c00"},          // ... | LOAD_LIBRARY_SEARCH_USER_DIRS
        {"default directories", "1000"},                     // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
    };
    testing_support::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string output = dir / (std::string("probe ") + c.flags + ".lnk");
        EXPECT_EQ(RunProbe(c.flags, output), 0u);
        EXPECT_TRUE(testing_support::Exists(output));
    }
}

}  // namespace
