// The host layer: the few operating-system services that the engine and the
// archive code need, with one Win32 and one POSIX implementation behind them.
// `#ifdef _WIN32` lives in platform/ and nowhere else.
//
// Paths are 8-bit zero-terminated texts with the native separator (kSep).
// Nothing here throws; every failure comes back as a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// ---------------------------------------------------------------- files

// An open file, closed by the destructor. Move-only.
class File {
public:
    File() = default;
    ~File() { Close(); }
    File(File&& other) noexcept : h_(other.h_) { other.h_ = kInvalid; }
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            Close();
            h_ = other.h_;
            other.h_ = kInvalid;
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return h_ != kInvalid; }
    // Reads up to n bytes; returns the count read (0 at end of file) or -1.
    int32_t Read(void* buffer, int32_t n);
    // Writes n bytes; returns the count written or -1.
    int32_t Write(const void* buffer, int32_t n);
    // Moves to an absolute position; false on failure (negative positions fail).
    bool Seek(int64_t position);
    // The file's size in bytes, or -1.
    int64_t Size();
    // Sets the last-write time from a local date and time, leaving the other
    // times alone. The caller has checked that the date is a real one.
    bool SetLocalWriteTime(int year, int month, int day, int hour, int minute, int second);
    // Closes; false when the close itself failed. Closing a closed file is a no-op.
    bool Close();

private:
    friend int OpenForRead(const char*, File&);
    friend int CreateForWrite(const char*, File&);
    friend class TempFile;
    friend int CreateNewForWrite(const char*, File&);
    static constexpr intptr_t kInvalid = -1;
    intptr_t h_ = kInvalid;
};

// System error codes as the engine sees them, whatever the host.
enum : int {
    kErrNone = 0,
    kErrFileNotFound = 2,
    kErrPathNotFound = 3,   // Win32 ERROR_PATH_NOT_FOUND; POSIX ENOENT or ENOTDIR
    kErrAccessDenied = 5,
    kErrFileExists = 80,    // Win32 ERROR_FILE_EXISTS; POSIX EEXIST
    kErrOther = 31,
};

// The code of the thread's last failed system call: Win32's own, POSIX errno
// as one of the codes above; 0 when none is known.
int LastSystemError();

// Opens an existing file read-only, letting other readers in, and writers and
// deleters too: a TempFile, held for writing and deletion, must still open.
// Returns an error code.
int OpenForRead(const char* path, File& file);
// Creates (or truncates) a file for writing. Returns an error code; a missing
// folder on the way gives kErrPathNotFound.
int CreateForWrite(const char* path, File& file);
// Creates a file for writing that must not exist yet (kErrFileExists when
// something has that name); never follows or reuses what is there.
int CreateNewForWrite(const char* path, File& file);

// A scratch file under a name in a folder that others control (the user's
// temporary folder, written by a process that may run elevated). Whatever
// has the name is removed without being followed (a file, read-only or not;
// an empty folder; a link or reparse point, never its target); the file is
// then created new, never through a link; it is held so that other processes
// may read it but neither write, rename nor delete it; and it is deleted
// through the hold, not looked up by name again. The destructor deletes it
// too, so every way out leaves nothing behind.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() { Delete(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Returns an error code: what has the name cannot be removed (in use by
    // another process, a folder that is not empty: kErrAccessDenied on
    // Windows as for any folder), or the create failed.
    int Create(const char* path);
    bool IsOpen() const { return file_.IsOpen(); }
    // Writes n bytes; returns the count written or -1.
    int32_t Write(const void* buffer, int32_t n) { return file_.Write(buffer, n); }
    // Deletes the file and lets it go. The deletion is best effort; false
    // when the close failed (on Windows its code is the thread's last error).
    // Nothing to do once deleted.
    bool Delete();

private:
    File file_;
#ifndef _WIN32
    std::string path_;  // POSIX deletes by name: the one it was created under
#endif
};

// Whether a file could be put in place under `path` by MoveReplacing:
// kErrNone when nothing has that name or a file that may be replaced has it;
// kErrAccessDenied for a folder or a read-only file (on Windows also a hidden
// or system one, which a plain create refuses as well); kErrPathNotFound when
// a folder on the way is missing (Windows; POSIX leaves that to the create).
// `taken` tells whether something had the name.
int CheckReplaceable(const char* path, bool& taken);
// Renames the closed file `from` to `to` in one step, replacing a file of
// that name; both in the same folder. `taken` is what CheckReplaceable said
// of `to`: a hint that picks the cheaper way first, right either way.
// False when nothing was changed.
bool MoveReplacing(const char* from, const char* to, bool taken);

bool DeleteFileAt(const char* path);
// Sets the file attribute bits (0x01 read-only, 0x02 hidden, 0x04 system,
// 0x20 archive). On POSIX only read-only has a meaning: it clears the write
// bits; without it the file is left alone (and not looked at).
bool SetAttributes(const char* path, uint32_t attributes);
bool FileExists(const char* path);
bool FolderExists(const char* path);

// A date and time as a calendar shows it.
struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// The last-write time of a file, as local date and time (converted the way
// File::SetLocalWriteTime converts, so the two round-trip) and as seconds
// since 1970-01-01 00:00 UTC. False when it cannot be read.
bool GetWriteTime(const char* path, DateTime& local, int64_t& utcSeconds);

// What Unix archives carry beyond MS-DOS attributes. POSIX applies them;
// Windows has no such modes or links and answers false.
// Sets the permission bits (at most 0777) less the process's umask.
bool SetUnixMode(const char* path, uint32_t mode);
// Sets the last-write time to seconds since 1970-01-01 UTC, access time untouched.
bool SetWriteTimeUtc(const char* path, int64_t utcSeconds);
// Makes `path` a symbolic link whose text is `linkText`.
bool MakeSymlink(const char* linkText, const char* path);
// True when `path` itself (not what it leads to) is a symbolic link.
bool IsSymlink(const char* path);

// ---------------------------------------------------------------- folders

bool ChangeDirectory(const char* path);

// `path` made absolute against the current directory, its "." and ".."
// components and repeated separators resolved from the text alone, as
// Windows resolves every path it is given (a ".." after a link leaves the
// link's name, not its target's). A trailing separator stays. Empty when the
// current directory cannot be read.
std::string AbsolutePath(const char* path);

// Notes the process's current directory and goes back to it when destroyed.
class SavedDirectory {
public:
    SavedDirectory();
    ~SavedDirectory();
    SavedDirectory(const SavedDirectory&) = delete;
    SavedDirectory& operator=(const SavedDirectory&) = delete;
    // False when the current directory could not be noted: there is then
    // nothing to go back to, so the caller should not move.
    bool Saved() const { return saved_ != nullptr; }

private:
    struct State;
    State* saved_ = nullptr;
};
bool CreateFolder(const char* path);
// Whether a path's first component names a root: a drive "c:" on Windows,
// the empty component before a leading "/" on POSIX.
bool NamesRoot(const char* firstToken);
// Changes to the root that such a component names; false when that failed.
bool EnterRoot(const char* firstToken);

// ---------------------------------------------------------------- time and UI

// Milliseconds from an arbitrary start, wrapping at 2^32.
uint32_t TickCount();

// Removes and dispatches every pending window message of the thread without
// waiting. `dialogWindow`, when not 0, gets dialog-style keyboard handling.
// A quit message is never lost: it is posted again, with its exit code, for
// the caller's own loop, and the pump stops there.
void PumpMessages(uint16_t dialogWindow);

// Sends the progress notification: command `command` and the address of a
// 16-bit word that the receiver may change. Synchronous.
void SendProgress(uint16_t window, int16_t command, uint16_t* word);

// True when the key with this virtual-key code is down right now.
bool KeyIsDown(int16_t virtualKey);

// ---------------------------------------------------------------- progress receivers
// POSIX: the receiver of notifications sent to `window` (0 is never a window).
// On Windows notifications go to the real window; a registered receiver there
// takes precedence, so tests can also run without one.

using ProgressReceiver = void (*)(void* context, int16_t command, uint16_t* word);
void RegisterProgressReceiver(uint16_t window, ProgressReceiver receiver, void* context);
void UnregisterProgressReceiver(uint16_t window);

// A cap on the bytes File::Write may write in all, over every file, for
// callers that extract untrusted archives (a zip bomb then meets a failing
// write). A write that would pass the cap writes nothing and fails. 0: no cap,
// the default. Setting a cap starts the count again.
void SetWriteLimit(uint64_t bytes);
// True when a write has been refused for the cap since it was set.
bool WriteLimitReached();

// ---------------------------------------------------------------- memory
// Allocation that can fail (and can be made to fail): the decoders' tables and
// windows come from here, so out-of-memory turns into a result code.
void* TryAlloc(std::size_t bytes);
struct FreeDeleter {
    void operator()(void* p) const noexcept;
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

}  // namespace host
