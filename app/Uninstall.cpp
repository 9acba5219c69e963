/*
 * Writes the uninstaller that the executable carries into the target folder, then the install
 * record beside it, then the entry among installed programs, in that order. The record joins what
 * an earlier installation wrote to the new record, so a reinstallation removes both. The size in
 * the entry counts the uninstaller, the record and every recorded file. Each failure ends the call
 * with a French warning naming the cause, and nothing after the failed step is done.
 */
#include "app/Uninstall.h"

#include <windows.h>

#include "module_settings.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "uninstaller/Registration.h"

namespace {

// The uninstaller as the installer carries it: resource "UNINSTALLER" 1.
bool FindUninstaller(const void*& data, DWORD& size) {
    // A null name gives the running executable's own module, which is where the resource is looked
    // up.
    HMODULE self = ::GetModuleHandleA(nullptr);
    HRSRC found = ::FindResourceA(self, MAKEINTRESOURCEA(1), "UNINSTALLER");
    HGLOBAL loaded = found ? ::LoadResource(self, found) : nullptr;
    // When the resource is missing, size is 0 and data null, and either one makes the call return
    // false.
    size = found ? ::SizeofResource(self, found) : 0;
    data = loaded ? ::LockResource(loaded) : nullptr;
    return data != nullptr && size > 0;
}

// Writes the whole of `data` to `path`; the I/O error code, 0 on success.
int WriteWhole(const std::string& path, const void* data, size_t size) {
    host::File file;
    if (int error = host::CreateForWrite(path.c_str(), file)) return error;
    const int32_t put = file.Write(data, static_cast<int32_t>(size));
    // A negative count is a failed write; its code is GetLastError, or kErrOther when that is 0.
    if (put < 0) {
        const DWORD error = ::GetLastError();
        return error != 0 ? static_cast<int>(error) : static_cast<int>(host::kErrOther);
    }
    // A write that stops short counts as a full disk.
    if (put < static_cast<int32_t>(size)) return vcl::kErrDiskFull;
    return file.Close() ? 0 : host::kErrOther;
}

// Empty when the file cannot be opened, so a first installation parses an empty record; reads
// 4096-byte chunks until Read returns 0 or less.
std::string ReadWhole(const std::string& path) {
    host::File file;
    std::string text;
    if (host::OpenForRead(path.c_str(), file) != host::kErrNone) return text;
    char buffer[4096];
    int32_t n;
    while ((n = file.Read(buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// A file that cannot be queried counts 0 bytes; the 64-bit size joins the high and low 32-bit
// halves.
uint64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

std::string NotWritten(const std::string& targetFolder, const std::string& cause) {
    return std::string(settings::kTitle) +
           " est installé, mais son programme de désinstallation n'a pas pu être écrit (" + cause +
           ") : pour retirer le module, supprimez le dossier « " + targetFolder +
           " » et les raccourcis KIV.";
}

}  // namespace

std::string RegisterUninstall(const std::string& targetFolder,
                              const uninstall::InstallRecord& record) {
    const std::string uninstaller = targetFolder + uninstall::kUninstallerName;
    const std::string recordPath = targetFolder + uninstall::kRecordName;

    const void* data = nullptr;
    DWORD size = 0;
    if (!FindUninstaller(data, size)) return NotWritten(targetFolder, "il manque à l'installation");
    if (int error = WriteWhole(uninstaller, data, size))
        return NotWritten(targetFolder, vcl::EInOutError::InOutMessage(error));

    // What an earlier installation wrote stays to be removed.
    const uninstall::InstallRecord merged =
        uninstall::MergeRecords(uninstall::ParseRecord(ReadWhole(recordPath)), record);
    const std::string text = uninstall::FormatRecord(merged);
    if (int error = WriteWhole(recordPath, text.data(), text.size()))
        return NotWritten(targetFolder, vcl::EInOutError::InOutMessage(error));

    // The merged list includes the earlier installation's files, so they count toward the size
    // too.
    uint64_t bytes = FileSize(uninstaller) + text.size();
    for (const std::string& name : merged.files) bytes += FileSize(targetFolder + name);
    uninstall::Registration entry;
    // Drops the trailing backslash that targetFolder must end with.
    entry.installLocation = targetFolder.substr(0, targetFolder.size() - 1);
    entry.uninstaller = uninstaller;
    // Rounds up to whole kilobytes: 1025 bytes gives (1025 + 1023) / 1024 = 2.
    entry.estimatedSizeKb = static_cast<uint32_t>((bytes + 1023) / 1024);
    if (const LONG status = uninstall::WriteRegistration(entry)) {
        return std::string(settings::kTitle) +
               " est installé, mais n'a pas pu être inscrit dans la liste des programmes de Windows "
               "(erreur " + std::to_string(status) + ") : pour le désinstaller, lancez « " +
               uninstaller + " ».";
    }
    // Empty means every step succeeded.
    return std::string();
}
