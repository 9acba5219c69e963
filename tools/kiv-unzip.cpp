// kiv-unzip: the archive reader and the engine from the command line, with
// Info-ZIP unzip's conventions where they fit.
//
//   kiv-unzip -l ARCHIVE            list the entries
//   kiv-unzip -t ARCHIVE            decode every entry, keep nothing
//   kiv-unzip [-d DIR] ARCHIVE      extract into DIR (default: the current folder)
//   kiv-unzip --entry OFFSET --out PATH [--attr N] ARCHIVE
//                                   one entry, by its local header's offset
//   -q                              quiet: only failures are reported
//   --max-bytes N                   write at most N bytes in all (against zip
//                                   bombs); the entry that reaches the cap
//                                   fails and its output is removed
//
// Exit status: 0 when every entry gave urOk; 1 when any failed or was
// skipped (or the directory ended at a defective entry); 2 when the archive
// cannot be read as a ZIP archive, or on a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archive/ZipExtract.h"
#include "engine/unzip.h"
#include "platform/host.h"
#include "platform/progress_window.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitEntriesFailed = 1;
constexpr int kExitNotArchive = 2;
constexpr int16_t kProgressCommand = 1;
// An entry still running after this long gets a progress bar.
constexpr uint32_t kBarDelayMillis = 300;

const char* ResultName(int32_t r) {
    if (r == kEntrySkipped) return "skipped (unsafe name)";
    if (r == kEntryOverlaps) return "not extracted: overlaps an earlier entry (possible zip bomb)";
    const char* name = UnzipResultName(r);
    return name ? name : "unknown";
}

int Usage() {
    std::fprintf(stderr,
                 "usage: kiv-unzip [-q] -l ARCHIVE\n"
                 "       kiv-unzip [-q] -t ARCHIVE\n"
                 "       kiv-unzip [-q] [-d DIR] ARCHIVE\n"
                 "       kiv-unzip --entry OFFSET --out PATH [--attr N] ARCHIVE\n"
                 "       any mode: --max-bytes N caps the bytes written in all\n");
    return kExitNotArchive;
}

bool ParseNumber(const char* text, long long max, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text, &end, 0);
    return end && *end == '\0' && end != text && value >= 0 && value <= max;
}

// The engine's folder walk changes the current directory between entries,
// so every path it gets must be absolute.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// ---------------------------------------------------------------- progress bar

// Drawn on stderr from the engine's notifications (0 at an entry's start,
// then each new percentage, 100 at its end), once the entry has run for a
// while: small entries never show one.
struct ProgressBar {
    bool enabled = false;
    bool drawn = false;
    uint32_t started = 0;
    std::string label;

    static void Receive(void* context, int16_t, uint16_t* word) {
        static_cast<ProgressBar*>(context)->Show(*word);
    }

    void Show(uint16_t percent) {
        if (!enabled) return;
        const uint32_t now = host::TickCount();
        if (percent == 0 && !drawn) started = now;
        if (percent >= 100) {
            Clear();
            return;
        }
        if (!drawn && now - started < kBarDelayMillis) return;
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3u%% %.40s", filled,
                     "##############################", kWidth - filled, "", percent,
                     label.c_str());
        std::fflush(stderr);
        drawn = true;
    }

    void Clear() {
        if (!drawn) return;
        std::fprintf(stderr, "\r%*s\r", 80, "");
        std::fflush(stderr);
        drawn = false;
    }
};

// ---------------------------------------------------------------- the archive's directory

void FormatStamp(uint32_t stamp, char* out, size_t size) {
    std::snprintf(out, size, "%04u-%02u-%02u %02u:%02u", (stamp >> 25) + 1980, (stamp >> 21) & 0x0F,
                  (stamp >> 16) & 0x1F, (stamp >> 11) & 0x1F, (stamp >> 5) & 0x3F);
}

bool IsFolderName(const std::string& name) { return !name.empty() && name.back() == host::kSep; }

// Every field of each entry for a listing; names and offsets (EntryList) for a test.
template <typename List>
struct Directory {
    bool listed = false;
    bool complete = false;
    List items;
};

// Reads the directory, or explains on stderr why not.
template <typename List>
bool ReadDirectory(const std::string& archive, Directory<List>& dir) {
    host::File probe;
    if (host::OpenForRead(archive.c_str(), probe) != host::kErrNone) {
        std::fprintf(stderr, "kiv-unzip: cannot open %s\n", archive.c_str());
        return false;
    }
    probe.Close();
    dir.listed = ListArchive(archive.c_str(), dir.items, &dir.complete);
    if (!dir.listed) {
        std::fprintf(stderr, "kiv-unzip: %s is not a ZIP archive (or its directory cannot be read)\n",
                     archive.c_str());
        return false;
    }
    return true;
}

int EndOfDirectoryStatus(bool complete) {
    if (complete) return kExitOk;
    std::fprintf(stderr, "kiv-unzip: the directory ends at a defective entry; later entries are lost\n");
    return kExitEntriesFailed;
}

int List(const std::string& archive) {
    Directory<std::vector<ArchiveItem>> dir;
    if (!ReadDirectory(archive, dir)) return kExitNotArchive;
    std::printf("  Method    Packed    Length  CRC-32    Date       Time   Name\n");
    std::printf("--------  --------  --------  --------  ---------- -----  ----\n");
    long long packed = 0, length = 0;
    for (const ArchiveItem& item : dir.items) {
        char stamp[32];
        FormatStamp(item.time, stamp, sizeof stamp);
        const uint32_t p = static_cast<uint32_t>(item.packedSize), l = static_cast<uint32_t>(item.size);
        std::printf("%8.8s  %8u  %8u  %08x  %s  %s\n", MethodName(item.method), p, l, item.crc, stamp,
                    item.name.c_str());
        packed += p;
        length += l;
    }
    std::printf("--------  --------  --------                              -------\n");
    std::printf("          %8lld  %8lld                              %zu file%s\n", packed, length,
                dir.items.size(), dir.items.size() == 1 ? "" : "s");
    return EndOfDirectoryStatus(dir.complete);
}

// A fresh folder of our own under the system's temporary folder.
bool MakePrivateFolder(std::string& folder) {
    std::error_code ec;
    const std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        folder = base + host::kSep + "kiv-unzip-" + std::to_string(host::TickCount()) + "-" +
                 std::to_string(attempt);
        if (host::CreateFolder(folder.c_str())) return true;
    }
    return false;
}

int Test(const std::string& archive, bool quiet, ProgressBar& bar, uint16_t progressWindow) {
    Directory<EntryList> dir;
    if (!ReadDirectory(archive, dir)) return kExitNotArchive;
    std::string folder;
    if (!MakePrivateFolder(folder)) {
        std::fprintf(stderr, "kiv-unzip: cannot create a temporary folder\n");
        return kExitEntriesFailed;
    }
    // Every entry goes to the same names of ours, never to the entry's own
    // name, so nothing in the archive decides where bytes are written.
    const std::string file = folder + host::kSep + "entry";
    const std::string subfolder = folder + host::kSep + "folder" + host::kSep;
    int failed = 0;
    const std::size_t count = dir.items.Size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = dir.items.Name(i);
        bar.label = name;
        const std::string& out = IsFolderName(name) ? subfolder : file;
        const int32_t r = UnzipEntry(archive.c_str(), out.c_str(), 0, dir.items.HeaderOffset(i),
                                     progressWindow, progressWindow ? kProgressCommand : 0);
        bar.Clear();
        host::DeleteFileAt(file.c_str());
        if (r != urOk) ++failed;
        if (!quiet || r != urOk) std::printf("%s: %s\n", name.c_str(), ResultName(r));
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (failed == 0 && !quiet)
        std::printf("no errors in %zu entr%s\n", count, count == 1 ? "y" : "ies");
    else if (failed > 0)
        std::printf("%d of %zu entries failed\n", failed, count);
    const int status = EndOfDirectoryStatus(dir.complete);
    return failed > 0 ? kExitEntriesFailed : status;
}

struct ExtractPrinter {
    bool quiet;
    ProgressBar* bar;
    static void OnEntry(void* context, const char* name, int32_t result) {
        auto* self = static_cast<ExtractPrinter*>(context);
        self->bar->Clear();
        if (!self->quiet || result != urOk) std::printf("%s: %s\n", name, ResultName(result));
    }
};

int Extract(const std::string& archive, const std::string& target, bool quiet, ProgressBar& bar,
            uint16_t progressWindow) {
    host::File probe;
    if (host::OpenForRead(archive.c_str(), probe) != host::kErrNone) {
        std::fprintf(stderr, "kiv-unzip: cannot open %s\n", archive.c_str());
        return kExitNotArchive;
    }
    probe.Close();
    ExtractPrinter printer{quiet, &bar};
    bar.label.clear();
    const ExtractSummary s =
        ExtractArchive(archive.c_str(), target.c_str(), ExtractPrinter::OnEntry, &printer,
                       progressWindow, progressWindow ? kProgressCommand : 0);
    if (!s.listed) {
        std::fprintf(stderr, "kiv-unzip: %s is not a ZIP archive (or its directory cannot be read)\n",
                     archive.c_str());
        return kExitNotArchive;
    }
    if (s.failed > 0 || s.skipped > 0 || !quiet)
        std::printf("%d extracted, %d failed, %d skipped of %d entries\n", s.extracted, s.failed,
                    s.skipped, s.entries);
    if (!s.complete)
        std::fprintf(stderr, "kiv-unzip: the directory ends at a defective entry; later entries are lost\n");
    return s.failed > 0 || s.skipped > 0 || !s.complete ? kExitEntriesFailed : kExitOk;
}

enum class Mode { Extract, List, Test, Entry };

int Run(Mode mode, const std::string& path, const char* target, const char* out, long long offset,
        long long attr, bool quiet, ProgressBar& bar, uint16_t window) {
    switch (mode) {
    case Mode::List: return List(path);
    case Mode::Test: return Test(path, quiet, bar, window);
    case Mode::Extract: {
        std::string folder = Absolute(target ? target : ".");
        if (folder.empty() || folder.back() != host::kSep) folder += host::kSep;
        return Extract(path, folder, quiet, bar, window);
    }
    case Mode::Entry: {
        bar.label = out;
        const int32_t r = UnzipEntry(path.c_str(), Absolute(out).c_str(), static_cast<uint16_t>(attr),
                                     static_cast<int32_t>(offset), window, window ? kProgressCommand : 0);
        bar.Clear();
        std::printf("%s\n", ResultName(r));
        return r == urOk ? kExitOk : kExitEntriesFailed;
    }
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    Mode mode = Mode::Extract;
    const char* archive = nullptr;
    const char* target = nullptr;
    const char* out = nullptr;
    long long offset = -1, attr = 0, maxBytes = 0;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-l") {
            mode = Mode::List;
        } else if (a == "-t") {
            mode = Mode::Test;
        } else if (a == "-q") {
            quiet = true;
        } else if (a == "-d" && i + 1 < argc) {
            target = argv[++i];
        } else if (a == "--entry" && i + 1 < argc) {
            mode = Mode::Entry;
            if (!ParseNumber(argv[++i], 0x7FFFFFFF, offset)) return Usage();
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--attr" && i + 1 < argc) {
            if (!ParseNumber(argv[++i], 0xFFFF, attr)) return Usage();
        } else if (a == "--max-bytes" && i + 1 < argc) {
            if (!ParseNumber(argv[++i], 0x7FFFFFFFFFFFFFFF, maxBytes) || maxBytes == 0) return Usage();
        } else if (!archive && !a.empty() && a[0] != '-') {
            archive = argv[i];
        } else {
            return Usage();
        }
    }
    if (!archive) return Usage();
    if (mode == Mode::Entry && (!out || offset < 0)) return Usage();
    if (mode != Mode::Entry && (out || attr != 0)) return Usage();

    ProgressBar bar;
    bar.enabled = !quiet && host::StderrIsTerminal();
    host::ProgressWindow receiver(ProgressBar::Receive, &bar);
    const uint16_t window = bar.enabled ? receiver.Handle() : 0;
    const std::string path = Absolute(archive);
    // Past the cap the host fails every write: the engine then deletes the
    // entry's output and answers urWriteError, as for a full disk.
    host::SetWriteLimit(static_cast<uint64_t>(maxBytes));
    const int status = Run(mode, path, target, out, offset, attr, quiet, bar, window);
    if (host::WriteLimitReached())
        std::fprintf(stderr, "kiv-unzip: the cap of %lld bytes written was reached\n", maxBytes);
    return status;
}
