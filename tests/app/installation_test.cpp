// The installation sequence driven by fakes, on any host: the order of the
// steps and what the view shows at each, the record handed to the
// registration, and the errors that stop the sequence where it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/installation.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/host_testing.h"
#include "tests/app/installation_fakes.h"
#include "tests/support/testing.h"
#include "tools/zipwriter.h"

using installation_fakes::ArchiveWithBadEntry;
using installation_fakes::ArchiveWithDamagedDirectory;
using installation_fakes::GoodArchive;
using installation_fakes::kFakes;
using installation_fakes::Text;
using installation_fakes::World;
using testing_support::Bytes;
using testing_support::TempDir;

namespace {

// Test paths are built with the host's own separator, as the installation builds them.
const std::string kSep(1, host::kSep);

// A view that shows nothing but keeps what a window would show, and notes
// it after each change.
class RecordingView : public InstallView {
public:
    explicit RecordingView(World& world) : world_(world) {
        // The fakes read the view's state through this lambda. It captures this view, so each new
        // view takes the place of the previous one.
        world_.shown = [this] { return Shown(); };
    }
    void ShowProgress(int position) override {
        progress = position;
        world_.log.push_back("ShowProgress " + Shown());
    }
    void ShowStatus(const std::string& text) override {
        status = text;
        world_.log.push_back("ShowStatus " + Shown());
    }
    void EnableButtons() override {
        // Each of the four characters marks one button as enabled, in the order given by the
        // field's comment.
        buttons = "1111";
        world_.log.push_back("EnableButtons " + Shown());
    }
    void ShowWarning(const std::string& text) override {
        world_.log.push_back("ShowWarning " + text + " " + Shown());
    }
    std::string Shown() const {
        return "progress=" + std::to_string(progress) + " status=" + status + " buttons=" + buttons;
    }

    int progress = 0;
    std::string status = "Installation en cours...";
    std::string buttons = "0000";  // Lancer, Site, Quitter, Mail

private:
    World& world_;
};

// The module's own settings, the target folder a test's.
InstallSettings SettingsFor(const std::string& targetFolder) {
    // In order, these are the target folder, the copy's name in the temporary folder, the shortcut
    // name, its target, its working folder, and the Start Menu subfolder.
    return InstallSettings{targetFolder, "Zip.dat", "KIV", "C:\\program files\\kiv\\kiv.exe",
                           "C:\\program files\\kiv\\", "programmes\\KIV"};
}

class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        world_.payload = GoodArchive();
        // The trailing separator lets file names be appended directly, as ZipDat() does.
        world_.tempFolder = temp_.Path() + kSep;
        installation_fakes::gWorld = &world_;
        // The target's "module" folder is left uncreated, so the installation has to make it.
        settings_ = SettingsFor(target_.Path() + kSep + "module" + kSep);
    }
    // This clears the pointer so that no fake outlives this test's World.
    void TearDown() override { installation_fakes::gWorld = nullptr; }
    std::string ZipDat() const { return world_.tempFolder + "Zip.dat"; }

    testing_support::HostDefaultsGuard host_;
    testing_support::CurrentDirGuard cwd_;
    TempDir temp_, target_;
    World world_;
    InstallSettings settings_;
    // This is declared after world_, so it is built after world_ and can set world_.shown in its
    // constructor.
    RecordingView view_{world_};
};

TEST_F(Installation, StepsInOrderAndWhatTheViewShowsAtEach) {
    RunInstallation(settings_, kFakes, view_);

    const std::string start = "progress=0 status=Installation en cours... buttons=0000";
    const std::string shortcut = "KIV|C:\\program files\\kiv\\kiv.exe||C:\\program files\\kiv\\||";
    // Progress moves 0, 33, 66, 100: it rises after extraction and after the first shortcut, and
    // reaches 100 only once the buttons are enabled. The record lists the created target folder
    // before the shortcut's folder.
    const std::vector<std::string> want = {
        "payload",
        "temp folder",
        "extract copy ok " + start,
        "ShowProgress progress=33 status=Installation en cours... buttons=0000",
        "shortcut " + shortcut + "programmes\\KIV|10 progress=33 status=Installation en cours... buttons=0000",
        "ShowProgress progress=66 status=Installation en cours... buttons=0000",
        "shortcut " + shortcut + "|01 progress=66 status=Installation en cours... buttons=0000",
        // The target folder was missing: the installation made it.
        "register files=un.txt,sous" + kSep + "deux.txt,trois.bin shortcuts=M:\\menu\\KIV.lnk,B:\\bureau\\KIV.lnk"
        " folders=<target>,M:\\menu progress=66 status=Installation en cours... buttons=0000",
        "ShowStatus progress=66 status=Installation terminée. buttons=0000",
        "EnableButtons progress=66 status=Installation terminée. buttons=1111",
        "ShowProgress progress=100 status=Installation terminée. buttons=1111",
    };
    EXPECT_EQ(want, world_.log);

    // The payload is installed and its copy is gone.
    Bytes got;
    ASSERT_TRUE(testing_support::ReadAll(settings_.targetFolder + "sous" + kSep + "deux.txt", got));
    EXPECT_EQ(Text("deuxième"), got);
    EXPECT_TRUE(testing_support::ReadAll(settings_.targetFolder + "trois.bin", got));
    EXPECT_EQ(testing_support::RandomBytes(5000, 3), got);
    // The temporary copy "Zip.dat" is deleted once the installation succeeds.
    EXPECT_FALSE(testing_support::Exists(ZipDat()));
}

// Only the folders the installation made go into the record.
TEST_F(Installation, AnExistingTargetFolderIsNotRecorded) {
    // The target exists beforehand, so the record's folders hold only the shortcut's "M:\menu".
    ASSERT_TRUE(host::CreateFolder(settings_.targetFolder.c_str()));
    RunInstallation(settings_, kFakes, view_);
    ASSERT_GE(world_.log.size(), 8u);
    // Entry 7 is the registration, after payload, temp folder, extract, progress 33, shortcut,
    // progress 66 and shortcut.
    EXPECT_EQ(0u, world_.log[7].find("register ")) << world_.log[7];
    EXPECT_NE(std::string::npos, world_.log[7].find(" folders=M:\\menu ")) << world_.log[7];
}

TEST_F(Installation, AFailedRegistrationIsSaidOverTheFinishedWindow) {
    world_.registerWarning = "Velkor est installé, mais n'a pas pu être inscrit (erreur 5)";
    RunInstallation(settings_, kFakes, view_);
    ASSERT_FALSE(world_.log.empty());
    // The warning comes last, after the finished status, the enabled buttons and progress 100.
    EXPECT_EQ("ShowWarning " + world_.registerWarning +
                  " progress=100 status=Installation terminée. buttons=1111",
              world_.log.back());
}

TEST_F(Installation, AnEarlierCopyIsReplacedThenDeleted) {
    // A stale copy of 100000 bytes sits where the copy goes. The extract entry still reads "copy
    // ok", so it was replaced, and it is gone afterwards.
    ASSERT_TRUE(testing_support::WriteAll(ZipDat(), Bytes(100000, 0x55)));
    RunInstallation(settings_, kFakes, view_);
    EXPECT_EQ("extract copy ok progress=0 status=Installation en cours... buttons=0000",
              world_.log.at(2));
    EXPECT_FALSE(testing_support::Exists(ZipDat()));
    EXPECT_EQ(100, view_.progress);
}

// Every error stops the sequence where it is: the view keeps its status and
// disabled buttons, and the later steps do not run.
TEST_F(Installation, ErrorsStopTheSequence) {
    struct Case {
        const char* name;
        Bytes payload;
        host::Op fail;                 // an injected failure (Op::Count_: none)
        bool missingTempFolder;
        bool shortcutThrows;
        std::string message;           // the exception's message
        int progress;                  // what the view shows afterwards
        bool copyRemains;              // "Zip.dat" still in the temporary folder
        std::size_t logSize;           // how far the sequence went
        bool walkIncomplete;           // the extraction's summary says the walk stopped early
    };
    const std::string damaged = "Installation incomplète : l'archive d'installation est endommagée";
    // logSize shows where each case stopped. At 2 the copy failed before extraction, at 3 after
    // the extract entry, and at 5 after the first shortcut, which is why that case shows progress
    // 33.
    const Case cases[] = {
        {"payload missing", Bytes{}, host::Op::Count_, false, false,
         "L'archive d'installation est illisible", 0, false, 3, false},
        {"payload damaged", Text("PK ceci n'est pas une archive"), host::Op::Count_, false, false,
         "L'archive d'installation est illisible", 0, false, 3, false},
        {"archive without entries", zipw::Build({}), host::Op::Count_, false, false,
         "L'archive d'installation est illisible", 0, false, 3, false},
        {"an entry fails", ArchiveWithBadEntry(), host::Op::Count_, false, false,
         "Installation incomplète : 1 fichier(s) non installé(s)", 0, false, 3, false},
        {"copy cannot be created", GoodArchive(), host::Op::Create, false, false,
         "Accès au fichier refusé", 0, false, 2, false},
        {"temporary folder missing", GoodArchive(), host::Op::Count_, true, false,
         "Nom de fichier incorrect", 0, false, 2, false},
        {"copy cannot be written", GoodArchive(), host::Op::Write, false, false, "", 0, false, 2, false},
        {"first shortcut fails", GoodArchive(), host::Op::Count_, false, true,
         "Interface non supportée", 33, false, 5, false},
        {"the walk stopped early", GoodArchive(), host::Op::Count_, false, false, damaged, 0,
         false, 3, true},
        {"a directory header damaged", ArchiveWithDamagedDirectory(false), host::Op::Count_, false,
         false, damaged, 0, false, 3, false},
        {"fewer entries than announced", ArchiveWithDamagedDirectory(true), host::Op::Count_, false,
         false, damaged, 0, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp, target;
        world_.payload = c.payload;
        // Appending "absent" points the temporary folder at a directory that does not exist, so
        // creating the copy fails.
        world_.tempFolder = temp.Path() + kSep + (c.missingTempFolder ? "absent" + kSep : "");
        world_.shortcutThrows = c.shortcutThrows;
        world_.walkIncomplete = c.walkIncomplete;
        world_.log.clear();
        const InstallSettings s = SettingsFor(target.Path() + kSep + "module" + kSep);
        RecordingView view(world_);
        // This injects a failure into the first host operation of the given kind.
        if (c.fail != host::Op::Count_) host::FailNth(c.fail, 1);

        bool raised = false;
        try {
            RunInstallation(s, kFakes, view);
        } catch (const vcl::EInOutError& e) {
            raised = true;
            if (!c.message.empty()) {
                EXPECT_EQ(c.message, e.what());
            }
        } catch (const vcl::Exception& e) {
            raised = true;
            EXPECT_EQ(c.message, e.what());
        }
        // Faults are cleared before the expectations, so the next case starts with none.
        host::ClearFaults();
        EXPECT_TRUE(raised);
        EXPECT_EQ(c.logSize, world_.log.size());
        EXPECT_EQ(c.progress, view.progress);
        EXPECT_EQ("Installation en cours...", view.status);
        EXPECT_EQ("0000", view.buttons);
        // In no case is "Zip.dat" left behind, whether or not it was ever created.
        EXPECT_EQ(c.copyRemains, testing_support::Exists(world_.tempFolder + "Zip.dat"));
    }
}

TEST_F(Installation, AnIncompleteExtractionStillInstallsTheOtherEntries) {
    world_.payload = ArchiveWithBadEntry();
    // The bad CRC makes the sequence throw, yet the other entries are already in place.
    EXPECT_THROW(RunInstallation(settings_, kFakes, view_), vcl::Exception);
    EXPECT_TRUE(testing_support::Exists(settings_.targetFolder + "un.txt"));
    EXPECT_TRUE(testing_support::Exists(settings_.targetFolder + "trois.bin"));
    // The failing entry is not left in the target folder.
    EXPECT_FALSE(testing_support::Exists(settings_.targetFolder + "sous" + kSep + "deux.txt"));
}

}  // namespace
