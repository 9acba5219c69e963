// Checks, from a 32-bit Windows program, what the 32-bit Wine of the tests
// must get right and qemu user emulation gets wrong unless worked around:
//   wine32_selftest fault     page faults arrive as access violations, guard
//                             pages as guard page violations
//   wine32_selftest threads   threads keep their own thread data while they
//                             are switched, suspended and resumed
//   wine32_selftest spawn     starts the 64-bit cmd.exe, which starts this
//                             program again as a 32-bit process ("child")
// Prints one line per check; exit status 0 when every check passed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

void Check(const char* what, bool ok) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

// ---- faults ----

struct FaultSeen {
    DWORD code = 0;
    ULONG_PTR kind = ~ULONG_PTR(0);  // 0 read, 1 write
    ULONG_PTR address = 0;
} seen;

LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION &&
        r->ExceptionCode != STATUS_GUARD_PAGE_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    seen.code = r->ExceptionCode;
    if (r->NumberParameters >= 2) {
        seen.kind = r->ExceptionInformation[0];
        seen.address = r->ExceptionInformation[1];
    }
    if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        // Make the page writable, so the faulting write runs again and succeeds.
        DWORD old;
        if (r->NumberParameters < 2 ||
            !::VirtualProtect(reinterpret_cast<void*>(seen.address & ~ULONG_PTR(4095)), 4096,
                              PAGE_READWRITE, &old))
            return EXCEPTION_CONTINUE_SEARCH;
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

int Faults() {
    PVOID handler = ::AddVectoredExceptionHandler(1, OnFault);
    char* noAccessPage = static_cast<char*>(
        ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
    volatile char* target = noAccessPage + 123;
    *target = 42;
    Check("a write to a no-access page raises an access violation",
          seen.code == EXCEPTION_ACCESS_VIOLATION);
    Check("the access violation says write", seen.kind == 1);
    Check("the access violation gives the address",
          seen.address == reinterpret_cast<ULONG_PTR>(target));
    Check("the write went through once the page was writable", *target == 42);

    seen = FaultSeen();
    char* guarded = static_cast<char*>(
        ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_GUARD));
    volatile char* g = guarded + 7;
    char value = *g;
    Check("a read of a guard page raises a guard page violation",
          seen.code == STATUS_GUARD_PAGE_VIOLATION);
    Check("the guard page reads as zero after the violation", value == 0);
    seen = FaultSeen();
    value = *g;
    Check("the guard is gone after the first touch", seen.code == 0);

    ::RemoveVectoredExceptionHandler(handler);
    ::VirtualFree(noAccessPage, 0, MEM_RELEASE);
    ::VirtualFree(guarded, 0, MEM_RELEASE);
    return failures == 0 ? 0 : 1;
}

// ---- threads ----

constexpr int kThreads = 6;
constexpr int kRounds = 20000;

DWORD tlsIndex = TLS_OUT_OF_INDEXES;
thread_local int ownNumber = -1;
volatile LONG mixups = 0;
volatile LONG64 total = 0;

DWORD WINAPI Worker(LPVOID param) {
    const int number = static_cast<int>(reinterpret_cast<INT_PTR>(param));
    ownNumber = number;
    ::TlsSetValue(tlsIndex, param);
    const DWORD id = ::GetCurrentThreadId();
    for (int round = 0; round < kRounds; ++round) {
        // %fs: the thread environment block, and the TLS slots behind it.
        if (::GetCurrentThreadId() != id || ::TlsGetValue(tlsIndex) != param || ownNumber != number)
            ::InterlockedIncrement(&mixups);
        ::InterlockedExchangeAdd64(&total, number);
        if (round % 64 == 0) ::Sleep(0);
    }
    return 0;
}

int Threads() {
    tlsIndex = ::TlsAlloc();
    HANDLE threads[kThreads];
    for (int i = 0; i < kThreads; ++i)
        threads[i] = ::CreateThread(nullptr, 0, Worker, reinterpret_cast<LPVOID>(INT_PTR(i + 1)), 0,
                                    nullptr);
    // Suspending a thread makes Wine signal it: signals are where a thread
    // would pick up another's segment base.
    for (int pass = 0; pass < 200; ++pass) {
        HANDLE t = threads[pass % kThreads];
        if (::SuspendThread(t) != DWORD(-1)) ::ResumeThread(t);
    }
    ::WaitForMultipleObjects(kThreads, threads, TRUE, 120000);
    LONG64 expected = 0;
    for (int i = 1; i <= kThreads; ++i) expected += LONG64(i) * kRounds;
    for (HANDLE t : threads) ::CloseHandle(t);
    Check("every thread always saw its own thread id, TLS slot and thread_local", mixups == 0);
    Check("the threads' sum is right", total == expected);
    Check("the main thread kept its thread data", ownNumber == -1);
    return failures == 0 ? 0 : 1;
}

// ---- processes ----

constexpr DWORD kChildCode = 42;

bool IsWow64(HANDLE process) {
    BOOL wow64 = FALSE;
    return ::IsWow64Process(process, &wow64) && wow64;
}

int Spawn() {
    Check("this program runs as a 32-bit process on 64-bit Wine", IsWow64(::GetCurrentProcess()));
    char self[MAX_PATH];
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    char windows[MAX_PATH];
    ::GetWindowsDirectoryA(windows, MAX_PATH);
    // sysnative: the 64-bit system folder, as a 32-bit process names it.
    std::string command = std::string("\"") + windows + "\\sysnative\\cmd.exe\" /c \"\"" + self +
                          "\" child\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi)) {
        Check("the 64-bit cmd.exe starts", false);
        return 1;
    }
    Check("cmd.exe runs as a 64-bit process", !IsWow64(pi.hProcess));
    DWORD code = 0;
    const bool ended = ::WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    Check("cmd.exe ends", ended);
    Check("cmd.exe started this program again, as a 32-bit process", code == kChildCode);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* command = argc > 1 ? argv[1] : "";
    if (std::strcmp(command, "fault") == 0) return Faults();
    if (std::strcmp(command, "threads") == 0) return Threads();
    if (std::strcmp(command, "spawn") == 0) return Spawn();
    if (std::strcmp(command, "child") == 0) return IsWow64(::GetCurrentProcess()) ? kChildCode : 1;
    std::fputs("usage: wine32_selftest fault | threads | spawn\n", stderr);
    return 64;
}
