// WARNING: internal to the engine (and its tests). Callers use engine/unzip.h.
//
// An entry's output file, written under a temporary name in the folder of its
// final name and put in place only once it is known good. So a failed entry
// leaves a file that was already there exactly as it was, and a process
// killed half way leaves at most a stray temporary file, never a half-written
// one under the final name. Replacing by a rename also spares the file system
// the write-back that truncating a file in place costs.
#pragma once

#include "platform/host.h"

// The temporary names: "~kiv0000.tmp", "~kiv0001.tmp", ... in the output's
// folder, the first one free; shortened to "~" and fewer digits where the
// folder leaves less room.
constexpr char kTemporaryPrefix[] = "~kiv";
constexpr char kTemporarySuffix[] = ".tmp";

class PendingOutput {
public:
    // `file` receives the open temporary file (the engine's OutputFile).
    explicit PendingOutput(host::File& file) : file_(file) {}
    // Closes and removes the temporary file unless it was committed.
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Creates the temporary file for `finalPath` (at most 259 characters).
    // Returns a host error code: kErrAccessDenied when a folder, a read-only
    // file or a file the host refuses to replace has that name (nothing is
    // created then); kErrPathNotFound when a folder on the way is missing.
    int Create(const char* finalPath);
    // Puts the temporary file, closed by the caller, in place under the final
    // name. False when that failed; the temporary file is then removed.
    bool Commit();

    const char* TemporaryPath() const { return temp_; }

private:
    host::File& file_;
    char final_[260] = {};
    char temp_[260] = {};
    bool pending_ = false;
    bool taken_ = false;  // something had the final name when the entry began
};
