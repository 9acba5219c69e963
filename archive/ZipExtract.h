#pragma once
// Whole-archive extraction into a folder, and the folder helpers it needs.
#include <cstdint>

// What ExtractArchive did: the installer refuses to say "Installation terminée." unless all went well.
struct ExtractSummary {
    bool listed = false;     // the archive could be read as a ZIP archive
    int32_t entries = 0;     // entries its directory listed
    int32_t extracted = 0;   // entries (files and folders) extracted with urOk
    int32_t failed = 0;      // entries whose UnzipEntry gave another result
    int32_t skipped = 0;     // entries skipped for their name ("..", unsafe or too long)
};

// Result reported to the optional callback for a skipped name (not an UnzipResult value).
constexpr int32_t kEntrySkipped = 100;
using EntryCallback = void (*)(void* context, const char* name, int32_t result);

// Extracts every entry of archivePath below targetFolder (created if missing). A failed
// entry does not stop the ones after it. targetFolder normally ends with the native
// separator; one without it is accepted too.
ExtractSummary ExtractArchive(const char* archivePath, const char* targetFolder,
                              EntryCallback onEntry = nullptr, void* context = nullptr);
