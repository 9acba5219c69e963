// kiv-unzip: the engine from the command line.
//   kiv-unzip --entry OFFSET --out PATH [--attr N] ARCHIVE
// extracts the entry whose local header is at OFFSET into PATH and prints the
// result by name; the exit status is 0 only for urOk.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/unzip.h"

namespace {

const char* ResultName(int32_t r) {
    switch (r) {
    case urBusy: return "urBusy";
    case urOk: return "urOk";
    case urCrcError: return "urCrcError";
    case urWriteError: return "urWriteError";
    case urReadError: return "urReadError";
    case urBadArchive: return "urBadArchive";
    case urUserAbort: return "urUserAbort";
    case urUnsupported: return "urUnsupported";
    case urEncrypted: return "urEncrypted";
    default: return "unknown";
    }
}

int Usage() {
    std::fprintf(stderr, "usage: kiv-unzip --entry OFFSET --out PATH [--attr N] ARCHIVE\n");
    return 2;
}

bool ParseNumber(const char* text, long long max, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text, &end, 0);
    return end && *end == '\0' && end != text && value >= 0 && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
    const char* archive = nullptr;
    const char* out = nullptr;
    long long offset = -1, attr = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--entry" && i + 1 < argc) {
            if (!ParseNumber(argv[++i], 0x7FFFFFFF, offset)) return Usage();
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--attr" && i + 1 < argc) {
            if (!ParseNumber(argv[++i], 0xFFFF, attr)) return Usage();
        } else if (!archive && a.size() > 0 && a[0] != '-') {
            archive = argv[i];
        } else {
            return Usage();
        }
    }
    if (!archive || !out || offset < 0) return Usage();
    int32_t r = UnzipEntry(archive, out, static_cast<uint16_t>(attr), static_cast<int32_t>(offset), 0, 0);
    std::printf("%s\n", ResultName(r));
    return r == urOk ? 0 : 1;
}
