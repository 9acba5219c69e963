// kiv-unzip: the archive reader and the engine from the command line, with
// Info-ZIP unzip's conventions where they fit.
//
//   kiv-unzip -l ARCHIVE            list the entries
//   kiv-unzip -t ARCHIVE            decode and check every entry, write nothing
//   kiv-unzip [-d DIR] ARCHIVE      extract into DIR (default: the current folder)
//   kiv-unzip --entry OFFSET --out PATH [--attr N] ARCHIVE
//                                   one entry, by its local header's offset
//   -q                              quiet: only failures are reported
//   --max-bytes N                   write at most N bytes in all (against zip
//                                   bombs); the entry that reaches the cap
//                                   fails and its output is removed
//
// Exit status: 0 when every entry was extracted (or tested) without error,
// an empty archive included; 1 when any failed or was skipped (or the
// directory ended at a defective entry); 2 when the file holds no readable ZIP
// archive, or on a usage error; 128 + the signal after Ctrl-C or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "archive/ZipExtract.h"
#include "archive/ZipRead.h"
#include "engine/unzip.h"
#include "platform/host.h"
#include "platform/progress/progress_window.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitEntriesFailed = 1;
constexpr int kExitNotArchive = 2;
constexpr int16_t kProgressCommand = 1;
// An entry still running after this long gets a progress bar.
constexpr uint32_t kBarDelayMillis = 300;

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
    const std::string absolute = host::AbsolutePath(path.c_str());
    return absolute.empty() ? path : absolute;
}

// ---------------------------------------------------------------- Ctrl-C and SIGTERM

// Set by the signal handler; the progress receiver turns it into the engine's
// stop request, and the extraction loop stops before the next entry. The
// engine then removes the entry's unfinished output.
volatile std::sig_atomic_t gSignal = 0;

void OnSignal(int signal) { gSignal = signal; }

bool StopRequested(void*) { return gSignal != 0; }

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
        if (gSignal) *word = 0xFFFF;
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

bool IsFolderName(const std::string& name) {
    return !name.empty() && (name.back() == host::kSep || name.back() == '/');
}

// Reads the directory, or explains on stderr why not, naming the file as given.
bool ReadDirectory(const std::string& archive, const char* given,
                   const std::function<void(const ArchiveItem&)>& each, bool& complete) {
    host::File probe;
    if (host::OpenForRead(archive.c_str(), probe) != host::kErrNone) {
        std::fprintf(stderr, "kiv-unzip: cannot open %s\n", given);
        return false;
    }
    probe.Close();
    if (!ForEachArchiveItem(archive.c_str(), each, &complete)) {
        std::fprintf(stderr, "kiv-unzip: %s is not a ZIP archive (or its directory cannot be read)\n",
                     given);
        return false;
    }
    return true;
}

enum class Opening { NotArchive, Empty, Entries };

// What the file holds, from its end record alone (the extraction walks the
// directory itself), or why it cannot be read said on stderr. An archive that
// announces entries it does not have is no empty one: its extraction says so.
Opening Probe(const std::string& archive, const char* given) {
    ZipSearchRec first;
    const WalkResult result = ZipFindFirst(archive.c_str(), first);
    ZipFindClose(first);
    if (result == wrEntry) return Opening::Entries;
    bool complete = false;
    if (!ReadDirectory(archive, given, [](const ArchiveItem&) {}, complete)) return Opening::NotArchive;
    return complete ? Opening::Empty : Opening::Entries;
}

int EndOfDirectoryStatus(bool complete) {
    if (complete) return kExitOk;
    std::fprintf(stderr, "kiv-unzip: the directory ends early (a defective entry, or fewer "
                         "entries than its end record announces); later entries are lost\n");
    return kExitEntriesFailed;
}

// Prints each entry as the walk reads it, so that a large directory costs no
// memory; the header waits for the walk to have started.
int List(const std::string& archive, const char* given) {
    bool complete = false, started = false;
    unsigned long long packed = 0, length = 0;
    std::size_t entries = 0;
    bool anyEncrypted = false;
    const auto header = [&started] {
        if (started) return;
        started = true;
        std::printf("  Method          Packed          Length  CRC-32    Date       Time   Name\n");
        std::printf("---------  --------------  --------------  --------  ---------- -----  ----\n");
    };
    const auto print = [&](const ArchiveItem& item) {
        header();
        char stamp[32];
        FormatStamp(item.time, stamp, sizeof stamp);
        const bool encrypted = item.flags & 0x01;
        anyEncrypted = anyEncrypted || encrypted;
        const unsigned long long p = item.directory.compressedSize, l = item.directory.uncompressedSize;
        std::printf("%8.8s%c  %14llu  %14llu  %08x  %s  %s\n", MethodName(item.method),
                    encrypted ? '*' : ' ', p, l, item.crc, stamp, item.name.c_str());
        packed += p;
        length += l;
        ++entries;
    };
    if (!ReadDirectory(archive, given, print, complete)) return kExitNotArchive;
    header();
    std::printf("---------  --------------  --------------                              -------\n");
    std::printf("           %14llu  %14llu                              %zu entr%s\n", packed, length,
                entries, entries == 1 ? "y" : "ies");
    if (anyEncrypted) std::printf("* encrypted\n");
    return EndOfDirectoryStatus(complete);
}

// What happened to one entry, in words.
std::string Describe(const EntryFacts& item, const std::string& name, int32_t result,
                     std::size_t targetLength) {
    switch (result) {
    case urOk: return item.link ? "ok (link)" : "ok";
    case urCrcError: return "CRC error";
    case urWriteError: return "write error";
    case urReadError: return "read error: the data ends early";
    case urBadArchive: return "damaged: bad local header or compressed data";
    case urUserAbort: return "interrupted";
    case urEncrypted: return "encrypted";
    case urUnsupported:
        return "unsupported method " + std::to_string(item.method) + " (" + MethodName(item.method) +
               ")";
    case kEntryLinkOutside: return "skipped: link leads outside the target";
    case kEntryOverlaps: return "not extracted: overlaps an earlier entry (possible zip bomb)";
    case kEntrySkipped:
        if (item.nameCut && name.size() == static_cast<std::size_t>(kNameChars - 1))
            return "skipped: name too long";  // cut at 259 characters by the reader
        if (!item.nameCut &&
            CheckEntryName(CleanEntryName(name, host::kSep), targetLength,
                           NativePathRules()) == nvTooLong)
            return "skipped: name too long";
        return "skipped: unsafe name";
    default: return "failed (" + std::to_string(result) + ")";
    }
}

// Prints each entry's outcome and counts them; the extraction tells what the
// words need of the entry just before it starts on it.
struct Report {
    std::size_t targetLength;
    bool quiet;
    ProgressBar* bar;
    EntryFacts item;
    int files = 0, folders = 0, links = 0, failed = 0, skipped = 0;

    static void Before(void* context, const char* name, const EntryFacts& facts) {
        auto* self = static_cast<Report*>(context);
        self->item = facts;
        self->bar->label = name;
        self->bar->started = host::TickCount();
    }
    static void After(void* context, const char* name, int32_t result) {
        auto* self = static_cast<Report*>(context);
        self->bar->Clear();
        const EntryFacts& item = self->item;
        if (result == urOk) {
            if (IsFolderName(name)) ++self->folders;
            else if (item.link) ++self->links;
            else ++self->files;
        } else if (result == kEntrySkipped || result == kEntryLinkOutside) {
            ++self->skipped;
        } else {
            ++self->failed;
        }
        if (!self->quiet || result != urOk)
            std::printf("%s: %s\n", name, Describe(item, name, result, self->targetLength).c_str());
    }
};

std::string Plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// -t and -d: the same walk, the same name rules and the same words; -t
// decodes into nothing and creates nothing.
int Run(const std::string& archive, const char* given, const std::string& target, bool test,
        bool quiet, ProgressBar& bar, uint16_t window) {
    switch (Probe(archive, given)) {
    case Opening::NotArchive: return kExitNotArchive;
    case Opening::Empty:
        if (!quiet) std::printf("%s: an empty archive, nothing to do\n", given);
        return kExitOk;
    case Opening::Entries: break;
    }
    Report report{target.size(), quiet, &bar, {}};
    ExtractOptions options;
    options.screen = false;
    options.fromDirectory = true;
    options.testOnly = test;
    options.unixMetadata = true;
    options.progressWindow = window;
    options.progressCommand = kProgressCommand;
    options.onEntry = Report::After;
    options.beforeEntry = Report::Before;
    options.context = &report;
    options.stopRequested = StopRequested;
    const ExtractSummary s = ExtractArchiveWith(archive.c_str(), target.c_str(), options);
    if (gSignal) {
        std::fprintf(stderr, "kiv-unzip: interrupted; the unfinished entry was removed\n");
        return 128 + gSignal;
    }
    if (!s.listed) {  // the file changed under us
        std::fprintf(stderr, "kiv-unzip: %s is not a ZIP archive (or its directory cannot be read)\n",
                     given);
        return kExitNotArchive;
    }
    if (!quiet || report.failed > 0 || report.skipped > 0) {
        std::printf("%s: %s, %s, %s %s; %d failed, %d skipped\n", given,
                    Plural(report.files, "file", "files").c_str(),
                    Plural(report.folders, "folder", "folders").c_str(),
                    Plural(report.links, "link", "links").c_str(), test ? "tested" : "extracted",
                    report.failed, report.skipped);
    }
    const int status = EndOfDirectoryStatus(s.complete);
    return report.failed > 0 || report.skipped > 0 ? kExitEntriesFailed : status;
}

enum class Mode { Extract, List, Test, Entry };

int RunMode(Mode mode, const std::string& path, const char* given, const char* target,
            const char* out, long long offset, long long attr, bool quiet, ProgressBar& bar,
            uint16_t window) {
    std::string folder = Absolute(target ? target : ".");
    if (folder.empty() || folder.back() != host::kSep) folder += host::kSep;
    switch (mode) {
    case Mode::List: return List(path, given);
    case Mode::Test: return Run(path, given, folder, true, quiet, bar, window);
    case Mode::Extract: return Run(path, given, folder, false, quiet, bar, window);
    case Mode::Entry: {
        bar.label = out;
        const int32_t r = UnzipEntry(path.c_str(), Absolute(out).c_str(), static_cast<uint16_t>(attr),
                                     static_cast<int32_t>(offset), window, window ? kProgressCommand : 0);
        bar.Clear();
        const char* name = UnzipResultName(r);
        std::printf("%s\n", name ? name : "unknown");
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
    // Always registered: besides drawing the bar, its answer is how Ctrl-C
    // reaches the engine in the middle of an entry.
    host::ProgressWindow receiver(ProgressBar::Receive, &bar);
    const uint16_t window = receiver.Handle();
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const std::string path = Absolute(archive);
    // Past the cap the host fails every write: the engine then deletes the
    // entry's output and answers urWriteError, as for a full disk.
    host::SetWriteLimit(static_cast<uint64_t>(maxBytes));
    const int status = RunMode(mode, path, archive, target, out, offset, attr, quiet, bar, window);
    if (host::WriteLimitReached())
        std::fprintf(stderr, "kiv-unzip: the cap of %lld bytes written was reached\n", maxBytes);
    return status;
}
