// POSIX implementation of the host layer.
#ifndef _WIN32

#include "platform/host.h"
#include "platform/host_hooks.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

int ErrorFromErrno(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR: return kErrPathNotFound;
    case EEXIST: return kErrFileExists;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return kErrAccessDenied;
    default: return kErrOther;
    }
}

int OpenWith(const char* path, int flags, File& file, intptr_t& handle) {
    file.Close();
    int fd = ::open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) return ErrorFromErrno(errno);
    handle = fd;
    return kErrNone;
}

}  // namespace

int LastSystemError() { return errno != 0 ? ErrorFromErrno(errno) : kErrNone; }

int OpenForRead(const char* path, File& file) {
    if (ShouldFail(Op::Open)) return kErrAccessDenied;
    int rc = OpenWith(path, O_RDONLY, file, file.h_);
    if (rc == kErrNone) {
        // A folder opens read-only on POSIX; it is no archive.
        struct stat st;
        if (::fstat(static_cast<int>(file.h_), &st) != 0 || !S_ISREG(st.st_mode)) {
            file.Close();
            return kErrAccessDenied;
        }
    }
    return rc;
}

int CreateForWrite(const char* path, File& file) {
    if (ShouldFail(Op::Create)) return kErrAccessDenied;
    return OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC, file, file.h_);
}

namespace {

// Removes what has the name without following it: unlink takes a link
// itself, rmdir only an empty folder. POSIX has no sharing modes; a file
// another process holds locked stands for one held without delete sharing.
int RemoveWhateverIsAt(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0) return errno == ENOENT ? kErrNone : ErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return ::rmdir(path) == 0 ? kErrNone : kErrAccessDenied;
    if (S_ISREG(st.st_mode)) {
        const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            if (locked) return kErrAccessDenied;
        }
    }
    return ::unlink(path) == 0 ? kErrNone : ErrorFromErrno(errno);
}

}  // namespace

int TempFile::Create(const char* path) {
    Delete();
    if (ShouldFail(Op::Create)) return kErrAccessDenied;
    if (const int error = RemoveWhateverIsAt(path)) return error;
    // O_EXCL with O_NOFOLLOW fails on anything that took the name since, a
    // dangling link included. The advisory lock is the closest thing to a
    // sharing mode.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ErrorFromErrno(errno);
    file_.h_ = fd;
    path_ = path;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Delete();
        return kErrAccessDenied;
    }
    return kErrNone;
}

bool TempFile::Delete() {
    if (!file_.IsOpen()) return true;
    // By the name it was created under, and only while that name still
    // leads to this very file. Best effort.
    struct stat held, named;
    if (!ShouldFail(Op::Delete) && ::fstat(static_cast<int>(file_.h_), &held) == 0 &&
        ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        ::unlink(path_.c_str());
    path_.clear();
    return file_.Close();
}

int CreateNewForWrite(const char* path, File& file) {
    if (ShouldFail(Op::Create)) return kErrAccessDenied;
    return OpenWith(path, O_WRONLY | O_CREAT | O_EXCL, file, file.h_);
}

int CheckReplaceable(const char* path, bool& taken) {
    taken = false;
    if (ShouldFail(Op::Inspect)) return kErrAccessDenied;
    struct stat st;
    if (::lstat(path, &st) != 0) return errno == ENOENT ? kErrNone : ErrorFromErrno(errno);
    taken = true;
    if (S_ISDIR(st.st_mode)) return kErrAccessDenied;
    // Read-only as SetAttributes makes it (no write bit at all), which also
    // holds for root, as the attribute does on Windows.
    if (S_ISREG(st.st_mode) &&
        ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path, W_OK) != 0))
        return kErrAccessDenied;
    return kErrNone;
}

bool MoveReplacing(const char* from, const char* to, bool taken) {
    if (ShouldFail(Op::Replace)) return false;
#ifdef RENAME_EXCHANGE
    // Over an existing file, the names are swapped and the old file is then
    // removed under the temporary name: ext4 writes a file out at once when
    // it is renamed over another (its guard for programs that replace files
    // without syncing), which made extraction over a tree far slower than
    // into an empty folder. The final name holds a whole file at every moment.
    const auto exchange = [&] {
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) != 0) return false;
        ::unlink(from);
        return true;
    };
    // The hint picks the call that usually succeeds; the other one follows
    // when the name was taken or freed in between (EEXIST, ENOENT).
    if (taken && exchange()) return true;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (!taken && errno == EEXIST && exchange()) return true;
    // A file system without these flags: a plain rename.
#endif
    return ::rename(from, to) == 0;
}

int32_t File::Read(void* buffer, int32_t n) {
    if (ShouldFail(Op::Read)) return -1;
    if (h_ == kInvalid || n < 0) return -1;
    auto* p = static_cast<char*>(buffer);
    int32_t total = 0;
    while (total < n) {
        ssize_t got = ::read(static_cast<int>(h_), p + total, static_cast<size_t>(n - total));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        total += static_cast<int32_t>(got);
    }
    return total;
}

int32_t File::Write(const void* buffer, int32_t n) {
    if (ShouldFail(Op::Write)) return -1;
    if (h_ == kInvalid || n < 0 || !ChargeWrite(n)) return -1;
    auto* p = static_cast<const char*>(buffer);
    int32_t total = 0;
    while (total < n) {
        ssize_t put = ::write(static_cast<int>(h_), p + total, static_cast<size_t>(n - total));
        if (put < 0) {
            if (errno == EINTR) continue;
            return total > 0 ? total : -1;
        }
        total += static_cast<int32_t>(put);
    }
    return total;
}

bool File::Seek(int64_t position) {
    if (ShouldFail(Op::Seek)) return false;
    if (h_ == kInvalid || position < 0) return false;
    return ::lseek(static_cast<int>(h_), static_cast<off_t>(position), SEEK_SET) ==
           static_cast<off_t>(position);
}

int64_t File::Size() {
    struct stat st;
    if (h_ == kInvalid || ::fstat(static_cast<int>(h_), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool File::SetLocalWriteTime(int year, int month, int day, int hour, int minute, int second) {
    if (ShouldFail(Op::SetTime)) return false;
    if (h_ == kInvalid) return false;
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;  // local time: let the zone's rules decide
    time_t when = ::mktime(&t);
    if (when == static_cast<time_t>(-1)) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // last access: untouched
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return ::futimens(static_cast<int>(h_), times) == 0;
}

bool File::Close() {
    if (h_ == kInvalid) return true;
    int fd = static_cast<int>(h_);
    h_ = kInvalid;
    bool injected = ShouldFail(Op::Close);
    bool ok = ::close(fd) == 0;
    return ok && !injected;
}

bool DeleteFileAt(const char* path) {
    if (ShouldFail(Op::Delete)) return false;
    return ::unlink(path) == 0;
}

bool SetAttributes(const char* path, uint32_t attributes) {
    if (ShouldFail(Op::SetAttributes)) return false;
    if ((attributes & 0x01) == 0) return true;  // nothing else has a meaning here
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    const mode_t mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    return ::chmod(path, mode) == 0;
}

bool SetUnixMode(const char* path, uint32_t mode) {
    if (ShouldFail(Op::SetAttributes)) return false;
    // Read once: umask has no call that reads it without setting it, and
    // this program never changes it.
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return ::chmod(path, static_cast<mode_t>(mode & 0777) & ~mask) == 0;
}

bool SetWriteTimeUtc(const char* path, int64_t utcSeconds) {
    if (ShouldFail(Op::SetTime)) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(utcSeconds);
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool MakeSymlink(const char* linkText, const char* path) {
    if (ShouldFail(Op::Create)) return false;
    return ::symlink(linkText, path) == 0;
}

bool IsSymlink(const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool FileExists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool GetWriteTime(const char* path, DateTime& local, int64_t& utcSeconds) {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    struct tm t;
    if (!::localtime_r(&st.st_mtime, &t)) return false;
    local.year = t.tm_year + 1900;
    local.month = t.tm_mon + 1;
    local.day = t.tm_mday;
    local.hour = t.tm_hour;
    local.minute = t.tm_min;
    local.second = t.tm_sec;
    utcSeconds = static_cast<int64_t>(st.st_mtime);
    return true;
}

bool FolderExists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool ChangeDirectory(const char* path) {
    if (ShouldFail(Op::ChangeDirectory)) return false;
    return ::chdir(path) == 0;
}

std::string AbsolutePath(const char* path) {
    std::string joined;
    if (path[0] != '/') {
        std::string cwd(256, '\0');
        while (!::getcwd(&cwd[0], cwd.size())) {
            if (errno != ERANGE) return {};
            cwd.resize(cwd.size() * 2);
        }
        joined.assign(cwd.c_str());
        joined += '/';
    }
    joined += path;
    std::string out;
    for (std::size_t start = 0; start <= joined.size();) {
        std::size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string part = joined.substr(start, end - start);
        if (part == "..") {
            out.erase(out.empty() ? 0 : out.rfind('/'));  // ".." at the root is the root
        } else if (!part.empty() && part != ".") {
            out += '/' + part;
        }
        start = end + 1;
    }
    if (out.empty() || joined.back() == '/') out += '/';
    return out;
}

struct SavedDirectory::State {
    int fd;
};

SavedDirectory::SavedDirectory() {
#ifdef O_PATH
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no read permission
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    const int fd = ::open(".", flags);
    if (fd < 0) return;
    saved_ = new (std::nothrow) State{fd};
    if (!saved_) ::close(fd);
}

SavedDirectory::~SavedDirectory() {
    if (!saved_) return;
    // Nothing better can be done when the way back fails.
    (void)::fchdir(saved_->fd);
    ::close(saved_->fd);
    delete saved_;
}

bool CreateFolder(const char* path) {
    if (ShouldFail(Op::CreateFolder)) return false;
    return ::mkdir(path, 0777) == 0;
}

bool NamesRoot(const char* firstToken) { return firstToken[0] == '\0'; }

bool EnterRoot(const char*) { return ChangeDirectory("/"); }

uint32_t TickCount() {
    if (gHooks.tick) return gHooks.tick();
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void PumpMessages(uint16_t) {
    if (gHooks.pump) gHooks.pump();
}

void SendProgress(uint16_t window, int16_t command, uint16_t* word) {
    DeliverToReceiver(window, command, word);
}

bool KeyIsDown(int16_t virtualKey) {
    return gHooks.keyState ? gHooks.keyState(virtualKey) : false;
}

}  // namespace host

#endif  // !_WIN32
