// Shared helpers of the test suites.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with all it
// holds by the destructor. Path() ends without a separator.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    // Path() + separator + name (name may use "/"; it becomes the native separator).
    std::string operator/(const std::string& name) const;

private:
    std::string path_;
};

// Restores the process's current directory, which the engine's folder walk changes.
class CurrentDirGuard {
public:
    CurrentDirGuard();
    ~CurrentDirGuard();

private:
    std::string saved_;
};

// Turns "/" into the native separator.
std::string Native(std::string path);

bool ReadAll(const std::string& path, Bytes& out);
bool WriteAll(const std::string& path, const Bytes& data);
bool Exists(const std::string& path);
bool IsFolder(const std::string& path);
// Everything under `folder`, as sorted relative paths with "/" separators;
// folders end with "/".
std::vector<std::string> ListTree(const std::string& folder);
// The process's current directory.
std::string CurrentDir();
// Sets the host layer back to its defaults (no hooks, receivers or armed
// faults) on construction and again when the test ends.
class HostDefaultsGuard {
public:
    HostDefaultsGuard();
    ~HostDefaultsGuard();
    HostDefaultsGuard(const HostDefaultsGuard&) = delete;
    HostDefaultsGuard& operator=(const HostDefaultsGuard&) = delete;
};

// Deterministic test data.
Bytes RandomBytes(size_t n, uint32_t seed);
Bytes TextBytes(size_t n, uint32_t seed);  // English-like words and lines

// The shared fixtures folder; fails the test (with a clear message) when it
// is missing, and under CI=true that is an error rather than a skip.
std::string FixturesDir();
// The data lines of a tab-separated table of the fixtures folder
// (MANIFEST.tsv, ARCHIVE-VERDICTS.tsv), each split at its tabs; comment and
// empty lines are left out. Fails the test when the table cannot be read.
std::vector<std::vector<std::string>> FixtureTable(const std::string& name);

std::string Sha256Hex(const Bytes& data);

// What ExtractArchive reports entry by entry, gathered by RecordEntry (its
// per-entry callback, with an EntryReports as context).
struct EntryReports {
    std::vector<std::string> names;
    std::vector<int32_t> results;
};
void RecordEntry(void* context, const char* name, int32_t result);

}  // namespace testing_support
