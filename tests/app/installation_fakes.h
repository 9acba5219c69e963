// Fakes of the installation sequence's services, shared by its portable tests
// and the main window's tests under Windows: each call is noted in the log,
// with what the view shows at that moment, and acts as the world says.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/installation.h"
#include "tests/support/testing.h"

namespace installation_fakes {

using testing_support::Bytes;

Bytes Text(const std::string& s);

// Three stored entries, the second under a folder that does not exist yet.
Bytes GoodArchive();
// The good archive with its directory damaged: the second central header's
// signature spoilt, or one entry more announced by the end record.
Bytes ArchiveWithDamagedDirectory(bool announceMore);
// The same with a wrong CRC on the second entry.
Bytes ArchiveWithBadEntry();

// What the fakes see and do; one sequence at a time, so module-level is enough.
struct World {
    Bytes payload;
    std::string tempFolder;
    std::function<std::string()> shown;  // what the view shows, as text
    std::vector<std::string> log;
    bool realExtract = true;
    bool walkIncomplete = false;  // the summary says the directory walk stopped early
    bool shortcutThrows = false;
    std::string registerWarning;  // what the registration reports
    void (*duringExtract)(const char* archive) = nullptr;
};
extern World* gWorld;

// Every service faked: the payload and the temporary folder from the world,
// the real extraction (or a summary of success), shortcuts that are only
// noted (the Start Menu one made a folder), and a registration that reports
// the world's warning.
extern const InstallServices kFakes;

}  // namespace installation_fakes
