// Stands in for the programs the installer's buttons start (the quiz
// application, the web browser, the mail program): it only records that it
// ran, with its command line and working folder, in
//   %KIV_E2E_RECORDS%\<its file name>[-<first argument>].txt
// (the folder is C:\ when the variable is not set), one "key=value" a line,
// appended, so a second start is seen too.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char exe[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string name = exe;
    name = name.substr(name.find_last_of("\\/") + 1);
    name = name.substr(0, name.find('.'));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string args;
    for (int i = 1; i < __argc; ++i) args += std::string(i > 1 ? " " : "") + __argv[i];
    if (__argc > 1) name += std::string("-") + __argv[1];

    char folder[MAX_PATH] = "C:";
    ::GetEnvironmentVariableA("KIV_E2E_RECORDS", folder, MAX_PATH);
    char cwd[MAX_PATH] = {};
    ::GetCurrentDirectoryA(MAX_PATH, cwd);
    const std::string path = std::string(folder) + "\\" + name + ".txt";
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return 1;
    std::fprintf(f, "command=%s\ncwd=%s\nargs=%s\n", ::GetCommandLineA(), cwd, args.c_str());
    std::fclose(f);
    return 0;
}
