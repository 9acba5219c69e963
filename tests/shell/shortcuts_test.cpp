// CreateShortcut with the shell's real link object, under a private
// HKEY_CURRENT_USER whose Explorer values each test sets itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "shell/shortcuts.h"
#include "shell_testing.h"
#include "tests/support/testing.h"

namespace {

using shell_testing::ComApartment;
using shell_testing::ReadLink;
using shell_testing::ScratchCurrentUser;
using shell_testing::DeleteShellFolder;
using shell_testing::SetShellFolder;
using shell_testing::SetShellFolderString;
using testing_support::Exists;
using testing_support::TempDir;

// The target and its folder are only stored in shortcuts and compared when read back; the tests
// never run the target.
const char kTarget[] = "C:\\program files\\kiv\\kiv.exe";
const char kWorking[] = "C:\\program files\\kiv\\";

// Both shell folder values point into a fresh folder; the Start Menu one has
// an accented name, so the path's trip from code page 1252 to UTF-16 shows.
class ShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the redirection the values set below would land in the real user's Shell Folders
        // key, so the test stops here.
        ASSERT_TRUE(registry_.Ok()) << "cannot redirect HKEY_CURRENT_USER";
        desktop_ = dir_ / "Bureau";
        startMenu_ = dir_ / "Menu Démarrer";
        ASSERT_TRUE(CreateDirectoryA(desktop_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(startMenu_.c_str(), nullptr));
        // Only Desktop and Start Menu are set; a Programs value exists only in the tests that
        // write one themselves.
        ASSERT_TRUE(SetShellFolderString("Desktop", REG_SZ, desktop_));
        ASSERT_TRUE(SetShellFolderString("Start Menu", REG_SZ, startMenu_));
    }

    // Whether a shortcut landed where an unknown folder would put it, the
    // current drive's root; removes it, so a failing run leaves nothing there.
    static bool LeftAtRoot(const std::string& name) {
        const std::string path = "\\" + name + ".lnk";
        const bool found = Exists(path);
        // Deleted whether found or not, so a later case never sees a shortcut left by an earlier
        // one.
        DeleteFileA(path.c_str());
        return found;
    }

    // Members are built in declaration order and destroyed in reverse: COM and the redirected
    // HKEY_CURRENT_USER exist before SetUp writes any value, and the scratch key goes before COM
    // ends.
    ComApartment com_;
    ScratchCurrentUser registry_;
    TempDir dir_;
    std::string desktop_;
    std::string startMenu_;
};

// One row per way of choosing the folder; givenFolder picks between a fresh folder and "" for
// CreateShortcut's folder argument.
struct FolderCase {
    const char* label;
    bool givenFolder;
    const char* subfolder;
    bool inStartMenu;
    bool onDesktop;
    const char* expected;  // "given", "desktop", "start menu" or "" for none
    int created;           // folders made on the way, reported for the uninstaller
};

TEST_F(ShortcutTest, ChoosesTheFolder) {
    const FolderCase cases[] = {
        {"given folder wins over both flags", true, "programmes\\KIV", true, true, "given", 0},
        {"desktop", false, "", false, true, "desktop", 0},
        {"start menu subfolder, parents missing", false, "programmes\\KIV", true, false,
         "start menu", 2},
        {"both flags: the start menu only, its folders there now", false, "programmes\\KIV", true,
         true, "start menu", 0},
        {"neither flag: nowhere", false, "programmes\\KIV", false, false, "", 0},
    };
    // The counter gives each case its own shortcut name and given folder, so a file from an
    // earlier case cannot satisfy a later one.
    int n = 0;
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "KIV test " + std::to_string(++n);
        const std::string given = dir_ / ("Ailleurs " + std::to_string(n));
        ASSERT_TRUE(CreateDirectoryA(given.c_str(), nullptr));
        // The arguments are, in order: name, target, arguments, working folder, folder, Start Menu
        // subfolder, Start Menu flag and Desktop flag.
        const ShortcutMade made = CreateShortcut(name, kTarget, "", kWorking,
                                                 c.givenFolder ? given : "", c.subfolder,
                                                 c.inStartMenu, c.onDesktop);

        // All three places are checked each time, so a shortcut in a wrong place fails as surely
        // as a missing one; with expected "" reported stays "", which made.file must match.
        const std::string places[][2] = {
            {"given", given + "\\" + name + ".lnk"},
            {"desktop", desktop_ + "\\" + name + ".lnk"},
            {"start menu", startMenu_ + "\\programmes\\KIV\\" + name + ".lnk"},
        };
        std::string reported;
        for (const auto& place : places) {
            EXPECT_EQ(Exists(place[1]), place[0] == c.expected) << place[1];
            if (place[0] == c.expected) reported = place[1];
        }
        // What it reports is where the file really is, and the folders it made.
        EXPECT_EQ(reported, made.file);
        // Asserted first so the indexing below stays inside the vector. The third case creates
        // programmes and then programmes\KIV, reported parent first; the fourth finds both made
        // and reports none.
        ASSERT_EQ(static_cast<size_t>(c.created), made.createdFolders.size());
        if (c.created == 2) {
            EXPECT_EQ(startMenu_ + "\\programmes", made.createdFolders[0]);
            EXPECT_EQ(startMenu_ + "\\programmes\\KIV", made.createdFolders[1]);
        }
        EXPECT_FALSE(LeftAtRoot(name));
    }
}

TEST_F(ShortcutTest, ExistingStartMenuSubfolderIsUsed) {
    const std::string sub = startMenu_ + "\\programmes";
    ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((sub + "\\KIV").c_str(), nullptr));
    // With both folders made beforehand, the shortcut must go into them.
    CreateShortcut("KIV", kTarget, "", kWorking, "", "programmes\\KIV", true, false);
    EXPECT_TRUE(Exists(sub + "\\KIV\\KIV.lnk"));
}

TEST_F(ShortcutTest, GivenFolderReadsNoRegistryValue) {
    // Values that would raise if read.
    ASSERT_TRUE(SetShellFolder("Desktop", REG_DWORD, std::string(4, '\1')));
    ASSERT_TRUE(SetShellFolder("Start Menu", REG_DWORD, std::string(4, '\1')));
    // A given folder wins even with both flags and a subfolder: the only file expected is KIV.lnk
    // directly in the test folder.
    EXPECT_NO_THROW(CreateShortcut("KIV", kTarget, "", kWorking, dir_.Path(), "programmes", true, true));
    EXPECT_TRUE(Exists(dir_ / "KIV.lnk"));
}

// Since Vista the programs folder on disk is "Programs" in every language;
// a subfolder under the old French name "programmes" goes below the
// "Programs" shell folder when that value is there, and where it always went
// when it is not.
TEST_F(ShortcutTest, ProgrammesSubfolderGoesBelowTheProgramsFolder) {
    struct Case {
        const char* label;
        const char* programs;   // the "Programs" value: "@" is the Start Menu; null: missing
        const char* subfolder;
        const char* landsIn;    // below the Start Menu folder
    };
    // The subfolder's first part, compared without case, is replaced by the Programs value. For
    // "present, elsewhere" the value is <start menu>\..\Ailleurs\Programmes, so programmes\KIV
    // lands in <start menu>\..\Ailleurs\Programmes\KIV. "programmes2" and a "programmes" below
    // "Jeux" are left alone.
    const Case cases[] = {
        {"present", "@\\Programs", "programmes\\KIV", "Programs\\KIV"},
        {"present, other case", "@\\Programs", "PROGRAMMES\\KIV", "Programs\\KIV"},
        {"present, deeper", "@\\Programs", "Programmes\\KIV\\Velkor", "Programs\\KIV\\Velkor"},
        {"present, the folder alone", "@\\Programs", "programmes", "Programs"},
        {"present, elsewhere", "@\\..\\Ailleurs\\Programmes", "programmes\\KIV",
         "..\\Ailleurs\\Programmes\\KIV"},
        {"present, another first name", "@\\Programs", "programmes2\\KIV", "programmes2\\KIV"},
        {"present, programmes further down", "@\\Programs", "Jeux\\programmes", "Jeux\\programmes"},
        {"missing", nullptr, "programmes\\KIV", "programmes\\KIV"},
        {"empty", "", "programmes\\KIV", "programmes\\KIV"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from no Programs value; removing an absent value succeeds, so the
        // missing case really has none.
        ASSERT_TRUE(DeleteShellFolder("Programs"));
        if (c.programs != nullptr) {
            std::string value = c.programs;
            // Only a leading "@" is swapped for the Start Menu path; the empty value stays empty.
            if (!value.empty() && value[0] == '@') value.replace(0, 1, startMenu_);
            ASSERT_TRUE(SetShellFolderString("Programs", REG_SZ, value));
        }
        const std::string name = "KIV programmes " + std::to_string(++n);
        EXPECT_NO_THROW(CreateShortcut(name, kTarget, "", kWorking, "", c.subfolder, true, false));

        const std::string expected = startMenu_ + "\\" + c.landsIn + "\\" + name + ".lnk";
        EXPECT_TRUE(Exists(expected)) << expected;
        const std::string old = startMenu_ + "\\" + c.subfolder + "\\" + name + ".lnk";
        // When the subfolder is kept as given, old and expected are the same file and the absence
        // check is skipped.
        if (old != expected) {
            EXPECT_FALSE(Exists(old)) << old;
        }
        EXPECT_TRUE(ReadLink(expected).loaded);
        EXPECT_FALSE(LeftAtRoot(name));
    }
}

TEST_F(ShortcutTest, ProgramsValueOfWrongTypeNamesItself) {
    // Four zero bytes stored as REG_DWORD: a number where a path string belongs.
    ASSERT_TRUE(SetShellFolder("Programs", REG_DWORD, std::string(4, '\0')));
    try {
        CreateShortcut("KIV", kTarget, "", kWorking, "", "programmes\\KIV", true, false);
        ADD_FAILURE() << "no error raised";
    } catch (const vcl::ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Type de données incorrect pour 'Programs'");
    }
    // The raised error leaves no shortcut where the subfolder would have gone without the Programs
    // value.
    EXPECT_FALSE(Exists(startMenu_ + "\\programmes\\KIV\\KIV.lnk"));
    // A subfolder of another name never reads it.
    EXPECT_NO_THROW(CreateShortcut("KIV", kTarget, "", kWorking, "", "Jeux\\KIV", true, false));
    EXPECT_TRUE(Exists(startMenu_ + "\\Jeux\\KIV\\KIV.lnk"));
}

struct StoredCase {
    const char* label;
    const char* target;
    const char* arguments;
    const char* workingFolder;
    const char* expectedWorkingFolder;
};

TEST_F(ShortcutTest, StoresTargetArgumentsAndWorkingFolder) {
    // With no working folder given, the target's folder is stored with its final backslash. For
    // "C:kiv.exe", which names a drive but no folder, the expected working folder is just "C:".
    const StoredCase cases[] = {
        {"working folder from the target, backslash kept", kTarget, "", "", kWorking},
        {"working folder given, arguments kept", kTarget, "/module Velkor \"a b\"", "D:\\jeux\\",
         "D:\\jeux\\"},
        {"target with a drive only", "C:kiv.exe", "-x", "", "C:"},
    };
    int n = 0;
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "KIV stored " + std::to_string(++n);
        CreateShortcut(name, c.target, c.arguments, c.workingFolder, dir_.Path(), "", false, false);
        const auto stored = ReadLink(dir_ / (name + ".lnk"));
        ASSERT_TRUE(stored.loaded);
        EXPECT_EQ(stored.arguments, c.arguments);
        EXPECT_EQ(stored.workingFolder, c.expectedWorkingFolder);
    }
    const auto first = ReadLink(dir_ / "KIV stored 1.lnk");
    // Only the first shortcut's path is checked, compared ignoring case under the invariant
    // locale.
    EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, first.path.c_str(), -1, kTarget, -1),
              CSTR_EQUAL)
        << first.path;
}

// The Desktop value as the registry may hold it.
struct ValueCase {
    const char* label;
    DWORD type;
    std::string data;      // raw bytes; "@" stands for the test's folder
    bool exists;           // false: the value is deleted
    const char* landsIn;   // folder below the test's folder, or "" for no shortcut
    const char* error;     // expected message, or nullptr
};

TEST_F(ShortcutTest, ReadsTheDesktopValue) {
    // KIVDESK is set for the process so that expanding "@\%KIVDESK%" would give the Bureau folder;
    // a shortcut in the folder literally named %KIVDESK% shows the value was used unexpanded.
    SetEnvironmentVariableA("KIVDESK", "Bureau");
    const std::string percent = dir_ / "%KIVDESK%";
    ASSERT_TRUE(CreateDirectoryA(percent.c_str(), nullptr));
    const ValueCase cases[] = {
        {"missing: no shortcut, no error", REG_SZ, "", false, "", nullptr},
        {"empty string: no shortcut", REG_SZ, std::string(1, '\0'), true, "", nullptr},
        {"zero length: no shortcut", REG_SZ, "", true, "", nullptr},
        {"expandable string used unexpanded", REG_EXPAND_SZ, "@\\%KIVDESK%" + std::string(1, '\0'),
         true, "%KIVDESK%", nullptr},
        {"string without its final zero", REG_SZ, "@\\Bureau", true, "Bureau", nullptr},
        {"text ends at the first zero", REG_SZ, "@\\Bureau" + std::string(1, '\0') + "\\x",
         true, "Bureau", nullptr},
        {"number", REG_DWORD, std::string(4, '\0'), true, "", "Type de données incorrect pour 'Desktop'"},
        {"binary", REG_BINARY, "@\\Bureau", true, "", "Type de données incorrect pour 'Desktop'"},
        {"several strings", REG_MULTI_SZ, "@\\Bureau" + std::string(2, '\0'), true, "",
         "Type de données incorrect pour 'Desktop'"},
    };
    int n = 0;
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "KIV value " + std::to_string(++n);
        std::string data = c.data;
        // Every "@" is replaced by the test folder. In "text ends at the first zero", the data
        // "@\Bureau", a zero and "\x" lands in Bureau because reading stops at that zero.
        for (size_t at = data.find('@'); at != std::string::npos; at = data.find('@')) {
            data.replace(at, 1, dir_.Path());
        }
        if (c.exists) {
            ASSERT_TRUE(SetShellFolder("Desktop", c.type, data));
        } else {
            ASSERT_TRUE(DeleteShellFolder("Desktop"));
        }
        std::string message;
        try {
            CreateShortcut(name, kTarget, "", kWorking, "", "", false, true);
        } catch (const vcl::ERegistryException& e) {
            message = e.what();
        }
        // A case expecting no error compares with "", so an unexpected registry exception fails
        // and shows its text.
        EXPECT_EQ(message, c.error ? c.error : "");
        // Both candidate folders are checked, so a shortcut in the wrong one fails too; with
        // landsIn "" neither may hold it.
        for (const char* folder : {"Bureau", "%KIVDESK%"}) {
            EXPECT_EQ(Exists(dir_ / folder + "\\" + name + ".lnk"), std::string(folder) == c.landsIn)
                << folder;
        }
        EXPECT_FALSE(LeftAtRoot(name));
    }
}

TEST_F(ShortcutTest, ValueOfWrongTypeNamesItself) {
    // With both flags the Desktop value is read first, then the Start Menu's.
    struct {
        const char* wrong;
        bool inStartMenu;
        bool onDesktop;
        const char* message;
    } const cases[] = {
        {"Start Menu", true, false, "Type de données incorrect pour 'Start Menu'"},
        {"Desktop", true, true, "Type de données incorrect pour 'Desktop'"},
        {"Start Menu", true, true, "Type de données incorrect pour 'Start Menu'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Both values are reset each round, since the previous case left one of them as REG_DWORD.
        ASSERT_TRUE(SetShellFolderString("Desktop", REG_SZ, desktop_));
        ASSERT_TRUE(SetShellFolderString("Start Menu", REG_SZ, startMenu_));
        ASSERT_TRUE(SetShellFolder(c.wrong, REG_DWORD, std::string(4, '\0')));
        try {
            CreateShortcut("KIV", kTarget, "", kWorking, "", "programmes\\KIV", c.inStartMenu,
                           c.onDesktop);
            ADD_FAILURE() << "no error raised";
        } catch (const vcl::ERegistryException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Nothing is written in either place, even when only the Start Menu value is wrong and the
        // Desktop value is fine.
        EXPECT_FALSE(Exists(startMenu_ + "\\programmes\\KIV\\KIV.lnk"));
        EXPECT_FALSE(Exists(desktop_ + "\\KIV.lnk"));
    }
}

TEST_F(ShortcutTest, MessagesAreInCodePage1252) {
    ASSERT_TRUE(SetShellFolder("Desktop", REG_DWORD, std::string(4, '\0')));
    try {
        CreateShortcut("KIV", kTarget, "", kWorking, "", "", false, true);
        FAIL() << "no error raised";
    } catch (const vcl::ERegistryException& e) {
        // The accented letter is a single byte in the expected text, so a message in a multi-byte
        // encoding fails the comparison.
        EXPECT_EQ(std::string(e.what()), std::string("Type de donn\xE9" "es incorrect pour 'Desktop'"));
    }
}

TEST_F(ShortcutTest, MissingShellFoldersKeyWritesNothing) {
    // Removes the Explorer values and keys from the scratch key only, since HKEY_CURRENT_USER is
    // redirected.
    ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Microsoft"), ERROR_SUCCESS);
    EXPECT_NO_THROW(CreateShortcut("KIV nokey", kTarget, "", kWorking, "", "programmes\\KIV", true, true));
    EXPECT_NO_THROW(CreateShortcut("KIV nokey", kTarget, "", kWorking, "", "", false, true));
    EXPECT_FALSE(LeftAtRoot("KIV nokey"));
    // A shortcut must not fall back to the current drive's root, either directly or below the
    // subfolder.
    EXPECT_FALSE(Exists("\\programmes\\KIV\\KIV nokey.lnk"));
    // The Explorer key itself is made when missing; its values are not.
    EXPECT_TRUE(shell_testing::KeyExists("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer"));
    EXPECT_FALSE(shell_testing::KeyExists(
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"));
}

TEST_F(ShortcutTest, StartMenuValueMissingWritesNothing) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // The result is ignored: the value was set by SetUp, and the test only needs it gone.
    RegDeleteValueA(key, "Start Menu");
    RegCloseKey(key);
    // The Desktop value is there, but with both flags the Start Menu decides.
    EXPECT_NO_THROW(CreateShortcut("KIV", kTarget, "", kWorking, "", "programmes\\KIV", true, true));
    EXPECT_FALSE(Exists(desktop_ + "\\KIV.lnk"));
    EXPECT_FALSE(Exists("\\programmes\\KIV\\KIV.lnk"));
    EXPECT_FALSE(LeftAtRoot("KIV"));
}

// For the command-line check with lnkinfo (tests/shell/lnkinfo-check.sh): the
// shortcut of the installer's first call, written where KIV_LNK_OUT says,
// with a Start Menu whose Programs folder is known, as on every Windows.
TEST_F(ShortcutTest, InstallerStartMenuShortcut) {
    const char* out = std::getenv("KIV_LNK_OUT");
    // An empty KIV_LNK_OUT counts as unset, so the shortcut goes to the test's own Start Menu
    // folder.
    const std::string menu = out != nullptr && *out != '\0' ? std::string(out) : startMenu_;
    ASSERT_TRUE(SetShellFolderString("Start Menu", REG_SZ, menu));
    // With Programs at <menu>\Programs, the "programmes\KIV" subfolder is expected in
    // <menu>\Programs\KIV, where the shortcut is read back.
    ASSERT_TRUE(SetShellFolderString("Programs", REG_SZ, menu + "\\Programs"));
    const std::string folder = menu + "\\Programs\\KIV";
    CreateShortcut("KIV", kTarget, "", kWorking, "", "programmes\\KIV", true, false);
    const auto stored = ReadLink(folder + "\\KIV.lnk");
    ASSERT_TRUE(stored.loaded);
    EXPECT_EQ(stored.workingFolder, kWorking);
    EXPECT_EQ(stored.arguments, "");
}

// The system's own text for a code, as FormatMessage gives it (empty: none).
std::string SystemText(DWORD code) {
    char buffer[1024] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   code, 0, buffer, sizeof buffer, nullptr);
    // FormatMessageA returns 0 for a code without text, so the result is then empty.
    return std::string(buffer, n);
}

TEST(OleErrorMessage, SystemTextOrCode) {
    const struct {
        DWORD code;
        const char* withoutText;
    } cases[] = {
        {0xA0001234u, "Erreur OLE a0001234"},
        {static_cast<DWORD>(E_NOINTERFACE), "Erreur OLE 80004002"},
        {static_cast<DWORD>(CO_E_NOTINITIALIZED), "Erreur OLE 800401f0"},
        {0x00000005u, "Erreur OLE 00000005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withoutText);
        const std::string text = SystemText(c.code);
        // With no system text, the message is "Erreur OLE" followed by the code in eight lowercase
        // hex digits, 0x5 giving 00000005.
        const std::string message = OleErrorMessage(static_cast<long>(c.code));
        if (text.empty()) {
            EXPECT_EQ(message, c.withoutText);
            continue;
        }
        // The system's text without its line end and full stop: the error box
        // adds its own.
        EXPECT_EQ(text.compare(0, message.size(), message), 0) << text;
        EXPECT_FALSE(message.empty());
        EXPECT_NE(message.back(), '.');
        EXPECT_NE(message.back(), '\n');
        EXPECT_NE(message.back(), ' ');
    }
    EXPECT_FALSE(SystemText(5).empty()) << "the system has a text for access denied";
}

TEST(CreateShortcutWithoutCom, RaisesTheComError) {
    TempDir dir;
    std::string message = "no error";
    // A thread of its own, on which COM was never initialised.
    std::thread worker([&] {
        try {
            CreateShortcut("KIV", kTarget, "", kWorking, dir.Path(), "", false, false);
        } catch (const vcl::EOleError& e) {
            message = e.what();
        }
    });
    worker.join();
    // The error must be COM's not-initialised code, turned into text the same way OleErrorMessage
    // does it.
    EXPECT_EQ(message, OleErrorMessage(CO_E_NOTINITIALIZED));
    EXPECT_FALSE(Exists(dir / "KIV.lnk"));
}

}  // namespace
