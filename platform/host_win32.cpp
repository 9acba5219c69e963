// Win32 implementation of the host layer: the real kernel and window calls.
#ifdef _WIN32

#include "platform/host.h"
#include "platform/host_hooks.h"

#include <windows.h>

#include <new>

namespace host {

namespace {

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

int ErrorFromWin32(DWORD e) {
    switch (e) {
    case ERROR_SUCCESS: return kErrNone;
    case ERROR_FILE_NOT_FOUND: return kErrFileNotFound;
    case ERROR_PATH_NOT_FOUND: return kErrPathNotFound;
    case ERROR_ACCESS_DENIED: return kErrAccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return kErrFileExists;
    default: return static_cast<int>(e);
    }
}

int OpenWith(const char* path, DWORD access, DWORD share, DWORD disposition, File& file,
             intptr_t& handle) {
    file.Close();
    HANDLE h = ::CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return ErrorFromWin32(::GetLastError());
    handle = reinterpret_cast<intptr_t>(h);
    return kErrNone;
}

}  // namespace

int LastSystemError() { return static_cast<int>(::GetLastError()); }

int OpenForRead(const char* path, File& file) {
    if (ShouldFail(Op::Open)) return kErrAccessDenied;
    return OpenWith(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    OPEN_EXISTING, file, file.h_);
}

int CreateForWrite(const char* path, File& file) {
    if (ShouldFail(Op::Create)) return kErrAccessDenied;
    return OpenWith(path, GENERIC_WRITE, 0, CREATE_ALWAYS, file, file.h_);
}

namespace {

// Marks an open file for deletion when its last handle closes; the handle
// needs DELETE access. Through the handle, so a name changed in between
// cannot send the deletion elsewhere.
bool MarkForDeletion(HANDLE h) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) !=
           0;
}

// Removes what has the name without following it: a link or reparse point
// opens as itself, a folder opens only with backup semantics. Returns an
// error code; nothing at the name is kErrNone.
int RemoveWhateverIsAt(const char* path) {
    HANDLE h = ::CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        return e == ERROR_FILE_NOT_FOUND ? kErrNone : ErrorFromWin32(e);
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    bool removed = ::GetFileInformationByHandle(h, &info) != 0;
    // The read-only attribute forbids deletion. It belongs to the file, not
    // to the name: one with other names (hard links) is left as it is.
    if (removed && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
        ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || info.nNumberOfLinks == 1)) {
        FILE_BASIC_INFO basic = {};  // zero times: left as they are
        basic.FileAttributes = info.dwFileAttributes &
                               (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        removed = ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
    }
    removed = removed && MarkForDeletion(h);
    const DWORD e = ::GetLastError();
    ::CloseHandle(h);
    if (removed) return kErrNone;
    // A file cannot be made where a folder stays: refused as CreateFile
    // refuses a folder.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return kErrAccessDenied;
    return e == ERROR_SUCCESS ? kErrAccessDenied : ErrorFromWin32(e);
}

}  // namespace

int TempFile::Create(const char* path) {
    Delete();
    if (ShouldFail(Op::Create)) return kErrAccessDenied;
    if (const int error = RemoveWhateverIsAt(path)) return error;
    // Others may read it (the engine opens it by name) but neither write,
    // rename nor delete it while we hold it. CREATE_NEW fails on anything
    // that took the name since, a link included.
    HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return ErrorFromWin32(::GetLastError());
    file_.h_ = reinterpret_cast<intptr_t>(h);
    // A reparse point here was not made by us: it is not written through.
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) {
        const DWORD e = ::GetLastError();
        Delete();
        return ErrorFromWin32(e);
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        Delete();
        return kErrAccessDenied;
    }
    return kErrNone;
}

bool TempFile::Delete() {
    if (!file_.IsOpen()) return true;
    // Best effort: a file that stays harms no one but the disk.
    if (!ShouldFail(Op::Delete)) MarkForDeletion(H(file_.h_));
    return file_.Close();
}

int CreateNewForWrite(const char* path, File& file) {
    if (ShouldFail(Op::Create)) return kErrAccessDenied;
    return OpenWith(path, GENERIC_WRITE, 0, CREATE_NEW, file, file.h_);
}

int CheckReplaceable(const char* path, bool& taken) {
    taken = false;
    if (ShouldFail(Op::Inspect)) return kErrAccessDenied;
    const DWORD a = ::GetFileAttributesA(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = ::GetLastError();
        return e == ERROR_FILE_NOT_FOUND ? kErrNone : ErrorFromWin32(e);
    }
    taken = true;
    // CREATE_ALWAYS refuses hidden and system files too; a replacement keeps to that.
    const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    return (a & refused) ? kErrAccessDenied : kErrNone;
}

// One rename, which NTFS carries out as a whole, whether or not the target
// exists; the new file keeps its own time and attributes. (ReplaceFileA
// would carry the old file's attributes and creation time over and fails
// when there is no old file.) The one call serves whether or not the name is
// taken, so the hint is not needed.
bool MoveReplacing(const char* from, const char* to, bool /*taken*/) {
    if (ShouldFail(Op::Replace)) return false;
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

int32_t File::Read(void* buffer, int32_t n) {
    if (ShouldFail(Op::Read)) return -1;
    if (h_ == kInvalid || n < 0) return -1;
    DWORD got = 0;
    if (!::ReadFile(H(h_), buffer, static_cast<DWORD>(n), &got, nullptr)) return -1;
    return static_cast<int32_t>(got);
}

int32_t File::Write(const void* buffer, int32_t n) {
    if (ShouldFail(Op::Write)) return -1;
    if (h_ == kInvalid || n < 0 || !ChargeWrite(n)) return -1;
    DWORD put = 0;
    if (!::WriteFile(H(h_), buffer, static_cast<DWORD>(n), &put, nullptr)) return -1;
    return static_cast<int32_t>(put);
}

bool File::Seek(int64_t position) {
    if (ShouldFail(Op::Seek)) return false;
    if (h_ == kInvalid || position < 0 || position > 0x7FFFFFFF) return false;
    DWORD r = ::SetFilePointer(H(h_), static_cast<LONG>(position), nullptr, FILE_BEGIN);
    return r != INVALID_SET_FILE_POINTER;
}

int64_t File::Size() {
    LARGE_INTEGER size;
    if (h_ == kInvalid || !::GetFileSizeEx(H(h_), &size)) return -1;
    return static_cast<int64_t>(size.QuadPart);
}

bool File::SetLocalWriteTime(int year, int month, int day, int hour, int minute, int second) {
    if (ShouldFail(Op::SetTime)) return false;
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    FILETIME local, utc;
    if (!::SystemTimeToFileTime(&st, &local)) return false;
    if (!::LocalFileTimeToFileTime(&local, &utc)) return false;
    return ::SetFileTime(H(h_), nullptr, nullptr, &utc) != 0;
}

bool File::Close() {
    if (h_ == kInvalid) return true;
    HANDLE h = H(h_);
    h_ = kInvalid;
    bool injected = ShouldFail(Op::Close);
    bool ok = ::CloseHandle(h) != 0;
    return ok && !injected;
}

bool DeleteFileAt(const char* path) {
    if (ShouldFail(Op::Delete)) return false;
    return ::DeleteFileA(path) != 0;
}

bool SetAttributes(const char* path, uint32_t attributes) {
    if (ShouldFail(Op::SetAttributes)) return false;
    return ::SetFileAttributesA(path, attributes) != 0;
}

// Unix modes and links do not exist here; symbolic links need privileges
// that an installer's user may lack, and the archives it reads have none.
bool SetUnixMode(const char*, uint32_t) { return false; }

bool SetWriteTimeUtc(const char* path, int64_t utcSeconds) {
    if (ShouldFail(Op::SetTime)) return false;
    HANDLE h = ::CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // FILETIME counts 100 ns from 1601-01-01; 11644473600 s separate that from 1970.
    const uint64_t ticks = static_cast<uint64_t>(utcSeconds + 11644473600LL) * 10000000u;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const bool ok = ::SetFileTime(h, nullptr, nullptr, &ft) != 0;
    ::CloseHandle(h);
    return ok;
}

bool MakeSymlink(const char*, const char*) { return false; }

bool IsSymlink(const char* path) {
    const DWORD a = ::GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool FileExists(const char* path) {
    DWORD a = ::GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool GetWriteTime(const char* path, DateTime& local, int64_t& utcSeconds) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    FILETIME localTime;
    SYSTEMTIME st;
    if (!::FileTimeToLocalFileTime(&data.ftLastWriteTime, &localTime)) return false;
    if (!::FileTimeToSystemTime(&localTime, &st)) return false;
    local.year = st.wYear;
    local.month = st.wMonth;
    local.day = st.wDay;
    local.hour = st.wHour;
    local.minute = st.wMinute;
    local.second = st.wSecond;
    // FILETIME counts 100 ns from 1601-01-01; 11644473600 s separate that from 1970.
    const uint64_t ticks = static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                           data.ftLastWriteTime.dwLowDateTime;
    utcSeconds = static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
    return true;
}

bool FolderExists(const char* path) {
    DWORD a = ::GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ChangeDirectory(const char* path) {
    if (ShouldFail(Op::ChangeDirectory)) return false;
    return ::SetCurrentDirectoryA(path) != 0;
}

std::string AbsolutePath(const char* path) {
    const DWORD room = ::GetFullPathNameA(path, 0, nullptr, nullptr);
    if (room == 0) return {};
    std::string out(room, '\0');
    const DWORD got = ::GetFullPathNameA(path, room, &out[0], nullptr);
    if (got == 0 || got >= room) return {};
    out.resize(got);
    return out;
}

// Wide, so that a current directory the ANSI code page cannot spell, or one
// longer than MAX_PATH, is found again all the same.
struct SavedDirectory::State {
    wchar_t* path;
};

SavedDirectory::SavedDirectory() {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return;
    wchar_t* path = new (std::nothrow) wchar_t[size];
    if (!path) return;
    const DWORD got = ::GetCurrentDirectoryW(size, path);
    if (got == 0 || got >= size || !(saved_ = new (std::nothrow) State{path})) delete[] path;
}

SavedDirectory::~SavedDirectory() {
    if (!saved_) return;
    // Nothing better can be done when the way back fails.
    ::SetCurrentDirectoryW(saved_->path);
    delete[] saved_->path;
    delete saved_;
}

bool CreateFolder(const char* path) {
    if (ShouldFail(Op::CreateFolder)) return false;
    return ::CreateDirectoryA(path, nullptr) != 0;
}

bool NamesRoot(const char* firstToken) {
    return firstToken[0] != '\0' && firstToken[1] == ':';
}

bool EnterRoot(const char* firstToken) {
    char root[] = "c:\\";
    root[0] = firstToken[0];
    return ChangeDirectory(root);
}

uint32_t TickCount() {
    if (gHooks.tick) return gHooks.tick();
    return ::GetTickCount();
}

void PumpMessages(uint16_t dialogWindow) {
    if (gHooks.pump) {
        gHooks.pump();
        return;
    }
    HWND dialog = reinterpret_cast<HWND>(static_cast<uintptr_t>(dialogWindow));
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Not ours to act on: the loop that waits for it, further up,
            // must still find it, so it goes back with its exit code and
            // nothing more is pumped for this call.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (dialogWindow != 0 && ::IsDialogMessageA(dialog, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

void SendProgress(uint16_t window, int16_t command, uint16_t* word) {
    if (DeliverToReceiver(window, command, word)) return;
    // A 16-bit handle names the window by its low word; user32 accepts it.
    HWND target = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
    ::SendMessageA(target, WM_COMMAND, static_cast<WPARAM>(static_cast<intptr_t>(command)),
                   reinterpret_cast<LPARAM>(word));
}

bool KeyIsDown(int16_t virtualKey) {
    if (gHooks.keyState) return gHooks.keyState(virtualKey);
    return (::GetAsyncKeyState(virtualKey) & 0x8000) != 0;
}

}  // namespace host

#endif  // _WIN32
