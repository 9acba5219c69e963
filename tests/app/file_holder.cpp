// A process other than the test's that keeps a file open the way another
// program would, with no delete sharing: `file_holder <path>` creates or
// opens the file, writes "ready" on its standard output once it holds it,
// and lets it go and exits as soon as its standard input is closed.
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Others may read and write it, never delete or rename it.
    HANDLE held = ::CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    DWORD n = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &n, nullptr);
    char c;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n > 0) {
    }
    ::CloseHandle(held);
    return 0;
}
