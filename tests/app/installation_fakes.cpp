/*
 * Builds the archives that the installation tests feed in, and fakes each installation service
 * over a shared World that the test points gWorld at. Every fake appends a line to World::log,
 * most of them with the view's state from World::shown, so a test can read back both the order of
 * the calls and what was on screen at each. The extraction fake reads the temporary copy as the
 * engine would, then runs either the real extraction or a reported success with three entries. The
 * shortcut fake returns fixed paths, and the registration fake logs the record with the target
 * folder shortened. gWorld must point at a live World, with shown set, before any fake runs.
 */
#include "tests/app/installation_fakes.h"

#include "platform/errors.h"
#include "platform/host.h"
#include "tools/zipwriter.h"

namespace installation_fakes {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// There are three stored entries; the nested "sous/deux.txt" makes the extraction create a folder.
Bytes GoodArchive() {
    return zipw::Build({zipw::Stored("un.txt", Text("premier fichier\r\n")),
                        zipw::Stored("sous/deux.txt", Text("deuxième")),
                        zipw::Stored("trois.bin", testing_support::RandomBytes(5000, 3))});
}

// This works on the end-of-central-directory record, which is the final 22 bytes when the archive
// has no comment.
Bytes ArchiveWithDamagedDirectory(bool announceMore) {
    Bytes archive = GoodArchive();
    const std::size_t end = archive.size() - 22;
    if (announceMore) {
        // This raises the low bytes of both entry counts, at offsets 8 and 10, so the record
        // announces one more entry than the directory holds.
        archive[end + 8] += 1;
        archive[end + 10] += 1;
        return archive;
    }
    // The directory's offset is read from record offset 16, using only its low three bytes.
    const uint32_t directory = archive[end + 16] | archive[end + 17] << 8 | archive[end + 18] << 16;
    auto field = [&](std::size_t at) { return archive[directory + at] | archive[directory + at + 1] << 8; };
    // A central header is 46 fixed bytes followed by the name, extra field and comment, whose
    // lengths sit at offsets 28, 30 and 32. For "un.txt" with no extra field or comment, the
    // second header starts 52 bytes past the directory.
    const std::size_t second = directory + 46 + field(28) + field(30) + field(32);
    archive[second + 2] ^= 0x40;  // "PK\1\2" no more
    return archive;
}

Bytes ArchiveWithBadEntry() {
    zipw::Entry bad = zipw::Stored("sous/deux.txt", Text("deuxième"));
    // Flipping one CRC bit makes only this entry fail its check, while the others still extract.
    bad.crc ^= 1;
    return zipw::Build({zipw::Stored("un.txt", Text("premier fichier\r\n")), bad,
                        zipw::Stored("trois.bin", testing_support::RandomBytes(5000, 3))});
}

World* gWorld = nullptr;

namespace {

Payload FakePayload() {
    gWorld->log.push_back("payload");
    // The payload's bytes stay owned by the World, so it must outlive the sequence.
    return Payload{gWorld->payload.data(), static_cast<uint32_t>(gWorld->payload.size())};
}

std::string FakeTempFolder() {
    gWorld->log.push_back("temp folder");
    return gWorld->tempFolder;
}

// The held copy as the engine reads it: only an open that shares deletion
// gets in, the hold having the right to delete it.
Bytes ReadAsTheEngine(const char* path) {
    Bytes bytes;
    host::File file;
    // Any open failure, a negative size or a short read yields an empty result, which the log then
    // shows as a wrong copy.
    if (host::OpenForRead(path, file) != host::kErrNone) return bytes;
    const int64_t size = file.Size();
    bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (file.Read(bytes.data(), static_cast<int32_t>(bytes.size())) != static_cast<int32_t>(bytes.size()))
        bytes.clear();
    return bytes;
}

ExtractSummary FakeExtract(const char* archive, const char* target) {
    const Bytes copy = ReadAsTheEngine(archive);
    // The log notes whether the temporary copy matched the payload, and the view's state before
    // extraction starts.
    gWorld->log.push_back(std::string("extract ") + (copy == gWorld->payload ? "copy ok " : "copy wrong ") +
                          gWorld->shown());
    // The hook runs with the copy in place but before extraction, so a test can act on the file
    // mid-sequence.
    if (gWorld->duringExtract) gWorld->duringExtract(archive);
    ExtractSummary summary;
    if (gWorld->realExtract) {
        summary = ExtractArchive(archive, target);
    } else {
        // When extraction is faked, the summary reports three entries listed and installed,
        // matching GoodArchive.
        summary.listed = summary.complete = true;
        summary.entries = summary.extracted = 3;
    }
    // Every entry listed was installed, but the walk never reached the end record.
    if (gWorld->walkIncomplete) summary.complete = false;
    return summary;
}

ShortcutMade FakeShortcut(const char* name, const char* target, const char* arguments,
                          const char* workingFolder, const char* shortcutFolder,
                          const char* subfolder, bool inStartMenu, bool onDesktop) {
    // The log joins the arguments with "|" and writes the two flags as two digits, Start Menu
    // first; for example, "|10" is Start Menu only.
    gWorld->log.push_back(std::string("shortcut ") + name + "|" + target + "|" + arguments + "|" +
                          workingFolder + "|" + shortcutFolder + "|" + subfolder + "|" +
                          (inStartMenu ? "1" : "0") + (onDesktop ? "1" : "0") + " " +
                          gWorld->shown());
    if (gWorld->shortcutThrows) throw vcl::EOleError("Interface non supportée");
    // As the link object would report it: the Start Menu one made a folder.
    ShortcutMade made;
    made.file = std::string(inStartMenu ? "M:\\menu\\" : "B:\\bureau\\") + name + ".lnk";
    if (inStartMenu) made.createdFolders = {"M:\\menu"};
    return made;
}

std::string Joined(const std::vector<std::string>& list) {
    std::string out;
    // A comma goes before every item but the first; an empty list gives "".
    for (const std::string& item : list) out += (out.empty() ? "" : ",") + item;
    return out;
}

// The record as the registration receives it, relative to the target folder.
std::string FakeRegister(const std::string& targetFolder, const uninstall::InstallRecord& record) {
    std::vector<std::string> folders;
    for (std::string f : record.folders) {
        // The comparison leaves out the target's trailing separator, so the target folder itself
        // also becomes "<target>". With "T/module/" the entry "T/module" matches its first 8
        // characters and yields "<target>". targetFolder must not be empty.
        if (f.compare(0, targetFolder.size() - 1, targetFolder, 0, targetFolder.size() - 1) == 0)
            f = "<target>" + f.substr(targetFolder.size() - 1);
        folders.push_back(f);
    }
    gWorld->log.push_back("register files=" + Joined(record.files) + " shortcuts=" +
                          Joined(record.shortcuts) + " folders=" + Joined(folders) + " " +
                          gWorld->shown());
    return gWorld->registerWarning;
}

}  // namespace

// The services are listed in the order that InstallServices declares them.
const InstallServices kFakes = {FakePayload, FakeTempFolder, FakeExtract, FakeShortcut, FakeRegister};

}  // namespace installation_fakes
