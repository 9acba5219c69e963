// UnzipEntry: one entry from its local header to a finished, checked file.
#include "engine/unzip.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/bit_reader.h"
#include "engine/decoders.h"
#include "engine/pending_output.h"
#include "engine/path_token.h"
#include "engine/read_ahead.h"
#include "zipformat/records.h"

using engine::kSlideSize;
using engine::kPlaceholderSize;

namespace {

constexpr int kPathBuffer = 260;      // 259 characters and the terminating zero
constexpr uint32_t kStaleMillis = 30000;
// Four times as much gained nothing measurable, on entries of 200 MB or
// on 100,000 small ones.
constexpr int32_t kSessionReadAhead = 16384;

}  // namespace

// What an UnzipSession keeps between entries: the archive, open and read
// through one buffer, and the window with how much of it the last entry
// left written (cleared again before the next one).
struct UnzipSession::Held {
    explicit Held(const char* path)
        : archivePath(path ? path : ""), input(archive, kSessionReadAhead) {}
    std::string archivePath;
    host::File archive;
    ReadAhead input;
    host::Owned<uint8_t> slide;
    int32_t slideDirty = kSlideSize;
};

namespace {

// Holds an entry's working state from step 3 on: on every way out it frees
// Slide (or leaves a session's for its next entry), closes both files (a
// session's archive stays open) and clears Busy.
class EntryScope {
public:
    explicit EntryScope(EngineState& s) : s_(s) { s_.Busy = true; }
    ~EntryScope() {
        s_.Capture = nullptr;
        s_.Ahead = nullptr;
        s_.ArchiveFile.Close();
        s_.OutputFile.Close();
        s_.Slide = nullptr;
        s_.Busy = false;
    }
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;

    // A cleared window: the entry's own, or the session's (allocated once,
    // then cleared only as far as the previous entry wrote).
    bool AllocateSlide(UnzipSession::Held* held) {
        host::Owned<uint8_t>& slide = held ? held->slide : slide_;
        int32_t whole = kSlideSize;
        int32_t& dirty = held ? held->slideDirty : whole;
        if (!slide) {
            slide.reset(static_cast<uint8_t*>(host::TryAlloc(kSlideSize)));
            dirty = kSlideSize;
        }
        if (!slide) return false;
        std::memset(slide.get(), 0, static_cast<std::size_t>(dirty));
        dirty = 0;
        s_.Slide = slide.get();
        return true;
    }

private:
    EngineState& s_;
    host::Owned<uint8_t> slide_;
};

bool IsBusy(const EngineState& s) {
    if (!s.Busy) return false;
    if (s.LastActivityTick == 0) return true;
    uint32_t now = host::TickCount();
    uint32_t diff = now >= s.LastActivityTick ? now - s.LastActivityTick : s.LastActivityTick - now;
    return diff <= kStaleMillis;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// DOS stamp, date in the high word: yyyyyyym mmmddddd hhhhhmmm mmmsssss.
// Applies it as local time; a stamp that is no real date leaves the time alone.
void SetEntryTime(host::File& file, uint32_t stamp) {
    int year = static_cast<int>(stamp >> 25) + 1980;
    int month = static_cast<int>(stamp >> 21) & 0x0F;
    int day = static_cast<int>(stamp >> 16) & 0x1F;
    int hour = static_cast<int>(stamp >> 11) & 0x1F;
    int minute = static_cast<int>(stamp >> 5) & 0x3F;
    int second = static_cast<int>(stamp & 0x1F) * 2;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return;
    int monthDays = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day > monthDays) return;
    file.SetLocalWriteTime(year, month, day, hour, minute, second);
}

// Creates the folders missing on the way to the path in `buffer` (cut into
// tokens in place), from a root when the path names one, else from the
// current directory. Moves through the folders one at a time and gives the
// caller its current directory back afterwards, so that the caller's relative
// paths keep their meaning.
void WalkFolders(char* buffer, bool directoryEntry) {
    host::SavedDirectory caller;
    if (!caller.Saved()) return;  // no way back: better not to move at all
    const char* lastStart;
    if (directoryEntry) {
        lastStart = buffer + std::strlen(buffer);
    } else {
        const char* sep = std::strrchr(buffer, host::kSep);
        lastStart = sep ? sep + 1 : buffer;
    }
    char* token = NextPathToken(buffer, host::kSep);
    if (token && host::NamesRoot(token)) {
        // Without its root the walk would build the path inside whatever
        // folder is current: stop instead, the file then cannot be created.
        if (!host::EnterRoot(token)) return;
        token = NextPathToken(nullptr, host::kSep);
    }
    while (token && token != lastStart) {
        if (!host::ChangeDirectory(token)) {
            if (!host::CreateFolder(token) || !host::ChangeDirectory(token)) return;
        }
        token = NextPathToken(nullptr, host::kSep);
    }
}

// Reads the data descriptor's CRC through the bit reader (its signature is
// taken as present and skipped unchecked; its sizes are not read).
uint32_t ReadDescriptorCrc(EngineState& s, int method) {
    if (method == 0) {
        // The stored copy read the archive directly: start right behind it.
        ResetInput(s);
        s.OutPos = 0;
        ResetBits(s);
    } else {
        DropBits(s, s.BitCount & 7);
    }
    using zipformat::DataDescriptor;
    uint8_t bytes[DataDescriptor::kCrcEnd];
    for (std::size_t i = 0; i < sizeof bytes; i += 2) {
        NeedBits(s, 16);
        bytes[i] = static_cast<uint8_t>(s.BitBuffer);
        bytes[i + 1] = static_cast<uint8_t>(s.BitBuffer >> 8);
        DropBits(s, 16);
    }
    zipformat::LeCursor cursor(bytes);
    cursor.Skip(DataDescriptor::kCrcOffset);
    return cursor.U32();
}

bool CrcMatches(uint32_t expected, uint32_t actual) {
#ifdef KIV_FUZZ_IGNORE_CRC
    (void)expected;
    (void)actual;
    return true;  // fuzzing only: let mutants reach the decoders' later paths
#else
    return expected == actual;
#endif
}

// Creates the output file (under its temporary name) or, for a directory
// entry, the folder, walking the folders when the path is missing; `name`
// receives the final name. kCreated when the file is open, else the entry's result.
constexpr int32_t kCreated = -2;
int32_t CreateOutput(PendingOutput& output, const char* outputPath, uint16_t attributes,
                     char (&name)[kPathBuffer]) {
    const size_t pathLength = outputPath ? std::strlen(outputPath) : 0;
    const bool wantsSeparator =
        (attributes & 0x10) && pathLength > 0 && outputPath[pathLength - 1] != host::kSep;
    if (pathLength == 0 || pathLength + (wantsSeparator ? 1 : 0) > kPathBuffer - 1)
        return urWriteError;  // refused, never cut to a different name
    char path[kPathBuffer];
    std::memcpy(path, outputPath, pathLength + 1);
    if (wantsSeparator) {
        path[pathLength] = host::kSep;
        path[pathLength + 1] = '\0';
    }
    std::memcpy(name, path, sizeof path);
    const bool directoryEntry = path[std::strlen(path) - 1] == host::kSep;

    int error = directoryEntry ? host::kErrPathNotFound : output.Create(name);
    if (error == host::kErrPathNotFound || directoryEntry) {
        WalkFolders(path, directoryEntry);
        if (directoryEntry) return urOk;
        error = output.Create(name);
    }
    return error != host::kErrNone ? urWriteError : kCreated;
}

// What the local header (and the directory, when given) says of an entry
// beyond what goes into the engine state.
struct EntryPlan {
    int method = 0;
    uint32_t stamp = 0;         // MS-DOS time stamp
    uint32_t expectedCrc = 0;
    bool hasDescriptor = false; // the CRC is read from the data descriptor
    MethodDecoder decoder = nullptr;
};

// Opens the archive, reads the entry's local header and leaves the archive at
// the start of its data. `directory`, when given, supplies the sizes and the
// CRC (see UnzipSession).
int32_t ReadLocalHeader(EngineState& s, const char* archivePath, UnzipSession::Held* held,
                        int64_t localHeaderOffset, const DirectoryEntry* directory,
                        EntryPlan& plan) {
    if (held) {
        // Opened at the session's first entry, or again after a failed open.
        if (!held->archive.IsOpen() &&
            host::OpenForRead(held->archivePath.c_str(), held->archive) != host::kErrNone)
            return urReadError;
        s.Ahead = &held->input;
    } else if (host::OpenForRead(archivePath, s.ArchiveFile) != host::kErrNone) {
        return urReadError;
    }
    if (!SeekArchive(s, localHeaderOffset)) return urBadArchive;
    uint8_t bytes[zipformat::LocalHeader::kSize];
    if (ReadArchive(s, bytes, sizeof bytes) != static_cast<int32_t>(sizeof bytes))
        return urBadArchive;
    zipformat::LeCursor cursor(bytes);
    const zipformat::LocalHeader header = zipformat::LocalHeader::Read(cursor);
    if (header.signature != zipformat::kLocalHeaderSignature) return urBadArchive;

    s.EntryFlags = header.flags;
    plan.method = header.method;
    plan.stamp = header.dosTime;
    plan.expectedCrc = header.crc;
    s.CompressedSize = static_cast<int32_t>(header.compressedSize);
    s.UncompressedSize = static_cast<int32_t>(header.uncompressedSize);
    plan.hasDescriptor = (s.EntryFlags & zipformat::kFlagDescriptor) != 0;

    if (directory) {
        // The directory has the sizes and the CRC that a local header may
        // leave to its descriptor, and the Zip64 widths.
        constexpr uint64_t kLargest = static_cast<uint64_t>(INT64_MAX) / 2;
        if (directory->compressedSize > kLargest) return urBadArchive;
        const bool beyond32 = directory->uncompressedSize > static_cast<uint64_t>(INT32_MAX) ||
                              directory->compressedSize > static_cast<uint64_t>(INT32_MAX);
        if (beyond32 && plan.method != 0 && plan.method != 8 && DecoderFor(plan.method))
            return urUnsupported;
        s.CompressedSize = static_cast<int64_t>(directory->compressedSize);
        s.UncompressedSize =
            beyond32 ? INT32_MAX : static_cast<int32_t>(directory->uncompressedSize);
        plan.expectedCrc = directory->crc;
        plan.hasDescriptor = false;
    } else if (plan.hasDescriptor && plan.method != 0 && s.CompressedSize == 0) {
        s.CompressedSize = kPlaceholderSize;
        s.UncompressedSize = kPlaceholderSize;
        plan.expectedCrc = 0;
    }
    plan.decoder = DecoderFor(plan.method);
    if (!plan.decoder) return urUnsupported;
    if (s.EntryFlags & zipformat::kFlagEncrypted) return urEncrypted;

    s.BytesConsumed = 0;
    // A failure here shows as a read failure of the decoder.
    SeekArchive(s, localHeaderOffset + static_cast<int64_t>(header.DataOffset()));
    return urOk;
}

// Runs the decoder from a fresh CRC, with the progress start notified, and
// takes the CRC from the data descriptor when the entry has one.
int32_t Decode(EngineState& s, EntryPlan& plan, uint16_t progressWindow, int16_t progressCommand) {
    s.InputEnded = false;
    s.ProgressWindow = progressWindow;
    s.ProgressCommand = progressCommand;
    PumpMessages(s);
    s.LastPercent = 0;
    uint16_t* percentWord = reinterpret_cast<uint16_t*>(&s.LastPercent);
    if (s.ProgressWindow != 0) host::SendProgress(s.ProgressWindow, s.ProgressCommand, percentWord);
    s.RunningCrc = 0xFFFFFFFFu;
    s.SlideFlushed = 0;

    const int32_t result = plan.decoder(s, plan.method);
    if (result == urOk && plan.hasDescriptor) plan.expectedCrc = ReadDescriptorCrc(s, plan.method);
    s.RunningCrc = ~s.RunningCrc;
    return result;
}

// How much of Slide an entry's decoding left written. Inflate and the stored
// copy write it only from its start upward and flush everything they wrote
// before they succeed, so the largest flush covers it; after a failure, and
// for the other decoders (unshrink keeps its dictionary in Slide), all of it.
int32_t SlideWritten(const EngineState& s, int method, int32_t result) {
    const bool flushesAll = method == 0 || method == 8;
    return flushesAll && result == urOk ? s.SlideFlushed : kSlideSize;
}

// Checks the CRC and puts a good output in place with its time stamp and
// attributes; a failed one is left to `output`, which removes it.
int32_t FinishEntry(EngineState& s, PendingOutput& output, const EntryPlan& plan, int32_t result,
                    const char* name, uint16_t attributes) {
    s.ArchiveFile.Close();  // a session's stays open for its next entry
    if (s.DiscardOutput) {
        if (result != urOk) return result;
        return CrcMatches(plan.expectedCrc, s.RunningCrc) ? urOk : urCrcError;
    }
    SetEntryTime(s.OutputFile, plan.stamp);
    // A close that fails may have lost buffered data: the entry is not good.
    if (!s.OutputFile.Close() && result == urOk) result = urWriteError;

    if (result != urOk) return result;
    if (!CrcMatches(plan.expectedCrc, s.RunningCrc)) return urCrcError;
    s.LastPercent = 100;
    if (s.ProgressWindow != 0) {
        uint16_t* percentWord = reinterpret_cast<uint16_t*>(&s.LastPercent);
        host::SendProgress(s.ProgressWindow, s.ProgressCommand, percentWord);
        if (*percentWord == 0xFFFF) return urUserAbort;
    }
    if (!output.Commit()) return urWriteError;
    host::SetAttributes(name, attributes);
    return urOk;
}

// Where an entry comes from: an archive opened for it alone, or a session's.
struct Source {
    const char* archivePath;
    UnzipSession::Held* held;
};

// One entry, step by step. `directory`, when given, supplies the sizes and
// the CRC; a null `outputPath` then means decoding into nothing.
int32_t ExtractEntry(EngineState& s, Source source, const char* outputPath, uint16_t attributes,
                int64_t localHeaderOffset, uint16_t progressWindow, int16_t progressCommand,
                const DirectoryEntry* directory) {
    EntryScope scope(s);
    s.WideSizes = directory != nullptr;
    s.DiscardOutput = directory != nullptr && outputPath == nullptr;
    s.Captured = 0;
    if (!scope.AllocateSlide(source.held)) return urWriteError;

    EntryPlan plan;
    const int32_t read =
        ReadLocalHeader(s, source.archivePath, source.held, localHeaderOffset, directory, plan);
    if (read != urOk) return read;

    char name[kPathBuffer] = {};
    PendingOutput output(s.OutputFile);
    if (!s.DiscardOutput) {
        const int32_t created = CreateOutput(output, outputPath, attributes, name);
        if (created != kCreated) return created;
    }

    const int32_t result = Decode(s, plan, progressWindow, progressCommand);
    if (source.held) source.held->slideDirty = SlideWritten(s, plan.method, result);
    return FinishEntry(s, output, plan, result, name, attributes);
}

// Runs `extract` on the program's engine state, or refuses with urBusy while
// another extraction is under way. After a stale mark the call that set it
// may still be running further up the stack, so this one gets working state
// of its own rather than sharing it.
template <typename Extraction>
int32_t OnFreeState(Extraction extract) {
    EngineState& engine = TheEngine();
    engine.Aborted = false;
    if (IsBusy(engine)) return urBusy;
    if (!engine.Busy) return extract(engine);
    std::unique_ptr<EngineState> own(new (std::nothrow) EngineState);
    if (!own) return urBusy;
    return extract(*own);
}

}  // namespace

int32_t UnzipEntry(const char* archivePath, const char* outputPath, uint16_t attributes,
                   int32_t localHeaderOffset, uint16_t progressWindow, int16_t progressCommand) {
    return OnFreeState([&](EngineState& s) {
        return ExtractEntry(s, Source{archivePath, nullptr}, outputPath, attributes,
                            localHeaderOffset, progressWindow, progressCommand, nullptr);
    });
}

UnzipSession::UnzipSession(const char* archivePath) : held_(new Held(archivePath)) {}

UnzipSession::~UnzipSession() = default;

int32_t UnzipSession::Extract(const char* outputPath, uint16_t attributes,
                              const DirectoryEntry& entry, uint16_t progressWindow,
                              int16_t progressCommand) {
    return OnFreeState([&](EngineState& s) {
        return ExtractEntry(s, Source{nullptr, held_.get()}, outputPath, attributes,
                            entry.localHeaderOffset, progressWindow, progressCommand, &entry);
    });
}

int32_t UnzipSession::ExtractToMemory(const DirectoryEntry& entry, uint8_t* buffer, int32_t room,
                                      int32_t* got) {
    EngineState& engine = TheEngine();
    engine.Aborted = false;
    *got = 0;
    if (engine.Busy) return urBusy;  // no second state for this small helper
    engine.Capture = buffer;
    engine.CaptureRoom = room;
    const int32_t result = ExtractEntry(engine, Source{nullptr, held_.get()}, nullptr, 0,
                                        entry.localHeaderOffset, 0, 0, &entry);
    *got = engine.Captured;
    return result;
}

UnzipResult CopyStored(EngineState& s) {
    while (s.BytesConsumed < s.CompressedSize && !s.Aborted) {
        const int64_t left = s.CompressedSize - s.BytesConsumed;
        const int32_t n = left > kSlideSize ? kSlideSize : static_cast<int32_t>(left);
        if (ReadArchive(s, s.Slide, n) != n) return urReadError;
        if (!FlushOutput(s, static_cast<uint16_t>(n))) return urWriteError;
        s.BytesConsumed += n;
        PumpMessages(s);
        ReportProgress(s);
    }
    return s.Aborted ? urUserAbort : urOk;
}
