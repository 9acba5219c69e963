// PendingOutput: the temporary file beside an entry's final name.
#include "engine/pending_output.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kLongestPath = 259;
// Stray temporary files of killed runs take names; past this many taken
// names in one folder the entry fails rather than search on.
constexpr int kAttempts = 100;

// Writes the temporary name number `n` for a folder of `folderLength`
// characters (its separator included) into `temp`, behind the folder.
void TemporaryName(char* temp, std::size_t folderLength, int n) {
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "%s%04X%s", kTemporaryPrefix, static_cast<unsigned>(n),
                  kTemporarySuffix);
    const std::size_t room = kLongestPath - folderLength;  // at least 1: the final name has a leaf
    if (std::strlen(leaf) > room) {
        // "~" and as many of the digits as fit.
        std::snprintf(leaf, sizeof leaf, "~%04X", static_cast<unsigned>(n));
        if (std::strlen(leaf) > room) leaf[room] = '\0';
    }
    std::memcpy(temp + folderLength, leaf, std::strlen(leaf) + 1);
}

}  // namespace

PendingOutput::~PendingOutput() {
    if (!pending_) return;
    file_.Close();
    host::DeleteFileAt(temp_);  // best effort: a stray temporary file harms no final name
}

int PendingOutput::Create(const char* finalPath) {
    const std::size_t length = std::strlen(finalPath);
    if (length == 0 || length > kLongestPath) return host::kErrAccessDenied;
    const int replaceable = host::CheckReplaceable(finalPath, taken_);
    if (replaceable != host::kErrNone && replaceable != host::kErrPathNotFound) return replaceable;
    std::memcpy(final_, finalPath, length + 1);
    const char* sep = std::strrchr(final_, host::kSep);
    const std::size_t folderLength = sep ? static_cast<std::size_t>(sep - final_) + 1 : 0;
    std::memcpy(temp_, final_, folderLength);
    int error = host::kErrFileExists;
    for (int n = 0; n < kAttempts && error == host::kErrFileExists; ++n) {
        TemporaryName(temp_, folderLength, n);
        error = host::CreateNewForWrite(temp_, file_);
    }
    pending_ = error == host::kErrNone;
    return error;
}

bool PendingOutput::Commit() {
    if (!pending_ || !host::MoveReplacing(temp_, final_, taken_)) return false;
    pending_ = false;
    return true;
}
