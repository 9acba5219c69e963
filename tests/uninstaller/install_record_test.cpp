// The uninstaller's record of an installation and the list of what it may
// remove, with Windows' path rules on any host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uninstaller/InstallRecord.h"

using uninstall::FormatRecord;
using uninstall::InstallRecord;
using uninstall::MergeRecords;
using uninstall::ParseRecord;
using uninstall::PlanRemoval;
using uninstall::RemovalPlan;
using Paths = std::vector<std::string>;

namespace {

// The module folder ends with a separator, so an allowed file is expected to be exactly this
// string followed by its recorded name.
const std::string kModule = "C:\\Program files\\KIV\\Velkor\\";

// Plans a record that holds only files, with backslash as the separator, so each table case tests
// the file-name rules alone.
RemovalPlan PlanFiles(const Paths& files) {
    InstallRecord r;
    r.files = files;
    return PlanRemoval(r, kModule, '\\');
}

}  // namespace

// The formatted text is expected to hold one "fichier=" line per file ending in CRLF, with spaces
// and backslashes kept. Parsing gives the three lists back in their order, including the
// trailing-separator entry "vide\\".
TEST(InstallRecord, FormatThenParseGivesTheSameRecord) {
    InstallRecord r;
    r.files = {"fond ecran.bmp", "sous\\image 1.JPG", "vide\\"};
    r.shortcuts = {"C:\\users\\u\\Start Menu\\Programs\\KIV\\KIV.lnk", "C:\\users\\u\\Desktop\\KIV.lnk"};
    r.folders = {"C:\\Program files\\KIV", "C:\\Program files\\KIV\\Velkor"};
    const InstallRecord back = ParseRecord(FormatRecord(r));
    EXPECT_EQ(r.files, back.files);
    EXPECT_EQ(r.shortcuts, back.shortcuts);
    EXPECT_EQ(r.folders, back.folders);
    EXPECT_NE(std::string::npos, FormatRecord(r).find("fichier=sous\\image 1.JPG\r\n"));
}

// The input has a ';' comment, an LF-only line, an unknown key, an empty value, a line without
// '=', "A.TXT" differing from "a.txt" only in case, and a last line with no line ending. Only the
// first file, the shortcut and the folder are expected to remain, and an empty text gives an empty
// record.
TEST(InstallRecord, ParseSkipsCommentsUnknownKindsEmptyValuesAndRepeats) {
    const InstallRecord r = ParseRecord(
        "; commentaire=oui\r\nfichier=a.txt\nautre=x\r\nfichier=\r\nsans egal\r\n"
        "fichier=A.TXT\r\nraccourci=C:\\d\\KIV.lnk\r\ndossier=C:\\d");
    EXPECT_EQ(Paths{"a.txt"}, r.files);
    EXPECT_EQ(Paths{"C:\\d\\KIV.lnk"}, r.shortcuts);
    EXPECT_EQ(Paths{"C:\\d"}, r.folders);
    EXPECT_TRUE(ParseRecord("").files.empty());
}

// The older record's entries keep their place and spelling, and only new ones are appended.
// "COMMUN.TXT" counts as a repeat of "commun.txt", but the shortcuts differ in a folder name and
// both stay. The older folder survives though the newer record names none.
TEST(InstallRecord, AReinstallationKeepsWhatTheEarlierOneWrote) {
    InstallRecord older, newer;
    older.files = {"ancien.txt", "commun.txt"};
    older.shortcuts = {"C:\\menu\\programmes\\KIV\\KIV.lnk"};
    older.folders = {"C:\\menu\\programmes"};
    newer.files = {"COMMUN.TXT", "nouveau.txt"};
    newer.shortcuts = {"C:\\menu\\Programs\\KIV\\KIV.lnk"};
    const InstallRecord m = MergeRecords(older, newer);
    EXPECT_EQ((Paths{"ancien.txt", "commun.txt", "nouveau.txt"}), m.files);
    EXPECT_EQ((Paths{"C:\\menu\\programmes\\KIV\\KIV.lnk", "C:\\menu\\Programs\\KIV\\KIV.lnk"}),
              m.shortcuts);
    EXPECT_EQ(Paths{"C:\\menu\\programmes"}, m.folders);
}

// An allowed name becomes one file under the module with nothing refused. A refused name leaves
// files and folders empty and appears unchanged in refused.
TEST(RemovalPlan, FileNamesStayInsideTheModuleFolder) {
    const struct {
        const char* name;
        bool allowed;
    } cases[] = {
        {"KIV.txt", true},
        {"sous\\image 1.JPG", true},
        {"a.b..c", true},            // dots inside a name are no component
        {"..\\KIV\\kiv.exe", false},  // climbs out
        {"sous\\..\\..\\x", false},
        {"sous\\.\\x", false},
        {".", false},
        {"C:\\Windows\\win.ini", false},  // a drive
        {"\\Windows\\win.ini", false},    // the root of the drive
        {"\\\\serveur\\partage\\x", false},
        {"KIV.txt:flux", false},  // an alternate data stream
        {"sous\\\\x", false},      // an empty component
        {"\\", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RemovalPlan plan = PlanFiles({c.name});
        if (c.allowed) {
            EXPECT_EQ(Paths{kModule + c.name}, plan.files);
            EXPECT_TRUE(plan.refused.empty());
        } else {
            EXPECT_TRUE(plan.files.empty());
            EXPECT_TRUE(plan.folders.empty());
            EXPECT_EQ(Paths{c.name}, plan.refused);
        }
    }
}

// The expected folders are the subfolders implied by files, deepest first, then "vide" from the
// folder entry, then the recorded folders. A deeper path comes before a shallower one across
// different roots, and the recorded module folder appears once without its trailing separator.
TEST(RemovalPlan, FoldersBelowTheModuleGoDeepestFirstThenTheRecordedOnes) {
    InstallRecord r;
    r.files = {"a\\b\\c.txt", "a\\d.txt", "vide\\", "racine.txt"};
    r.folders = {"C:\\Program files\\KIV", "C:\\Program files\\KIV\\Velkor\\",
                 "C:\\menu\\programmes", "C:\\menu\\programmes\\KIV"};
    const RemovalPlan plan = PlanRemoval(r, kModule, '\\');
    EXPECT_EQ((Paths{kModule + "a\\b\\c.txt", kModule + "a\\d.txt", kModule + "racine.txt"}), plan.files);
    // A folder entry names no file; a trailing separator is dropped; each once.
    // Each folder before the one that holds it.
    EXPECT_EQ((Paths{kModule + "a\\b", kModule + "a", kModule + "vide", "C:\\Program files\\KIV\\Velkor",
                     "C:\\menu\\programmes\\KIV", "C:\\Program files\\KIV", "C:\\menu\\programmes"}),
              plan.folders);
    EXPECT_TRUE(plan.refused.empty());
}

// Shortcuts and folders must be absolute drive paths, and shortcuts must end in ".lnk" in any
// case. Relative names, "..", UNC shares, the drive-relative "C:KIV.lnk" and a stream suffix each
// go to refused and leave the kept list empty.
TEST(RemovalPlan, OnlyFullPathsOfShortcutsAndFolders) {
    const struct {
        const char* path;
        bool shortcut;  // recorded as a shortcut, else as a folder
        bool allowed;
    } cases[] = {
        {"C:\\users\\u\\Desktop\\KIV.lnk", true, true},
        {"C:\\users\\u\\Desktop\\KIV.LNK", true, true},
        {"KIV.lnk", true, false},                            // relative: wherever the uninstaller runs
        {"C:\\users\\u\\Desktop\\kiv.exe", true, false},     // not a shortcut
        {"C:\\users\\u\\..\\..\\Windows\\x.lnk", true, false},
        {"\\\\serveur\\partage\\KIV.lnk", true, false},
        {"C:KIV.lnk", true, false},
        {"C:\\users\\u\\Desktop\\KIV.lnk:flux", true, false},
        {"C:\\menu\\programmes", false, true},
        {"programmes", false, false},
        {"C:\\menu\\..", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        InstallRecord r;
        (c.shortcut ? r.shortcuts : r.folders).push_back(c.path);
        const RemovalPlan plan = PlanRemoval(r, kModule, '\\');
        const Paths& kept = c.shortcut ? plan.shortcuts : plan.folders;
        EXPECT_EQ(c.allowed ? Paths{c.path} : Paths{}, kept);
        EXPECT_EQ(c.allowed ? Paths{} : Paths{c.path}, plan.refused);
    }
}

// With '/' as the separator, "../x" is refused and the absolute shortcut and folder are kept. The
// implied subfolder "sous" is expected before the recorded "/opt/kiv".
TEST(RemovalPlan, PosixSeparatorsFollowTheSameRules) {
    InstallRecord r;
    r.files = {"sous/a.txt", "../x"};
    r.shortcuts = {"/home/u/Bureau/KIV.lnk"};
    r.folders = {"/opt/kiv"};
    const RemovalPlan plan = PlanRemoval(r, "/opt/kiv/velkor/", '/');
    EXPECT_EQ(Paths{"/opt/kiv/velkor/sous/a.txt"}, plan.files);
    EXPECT_EQ(Paths{"/home/u/Bureau/KIV.lnk"}, plan.shortcuts);
    EXPECT_EQ((Paths{"/opt/kiv/velkor/sous", "/opt/kiv"}), plan.folders);
    EXPECT_EQ(Paths{"../x"}, plan.refused);
}
