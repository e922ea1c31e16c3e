// Files on Linux: plain descriptors, open file description locks.
#include "../internal.h"
#include "shared.h"
#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::string refusal_reason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "it is a directory";
    case EROFS: return "the file system is read-only";
    // A lease that its holder did not give up within the wait.
    case EWOULDBLOCK: return "it is in use by another program";
    // A FIFO opened for writing with no reader, a socket, a device gone.
    case ENXIO:
    case ENODEV: return not_a_regular_file;
    default: {
        std::string text = std::strerror(error);
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
    }
    }
}

namespace {

// The error of the last create or rename that failed, for its hint.
int last_failure = 0;
const char* last_failure_text = nullptr;

// Another node's lock or lease is tried again this often while it is waited for.
constexpr int lock_retry_milliseconds = 10;

// Opens a host path; `dos_name` is what the hint shows.  The open itself
// does not wait (a FIFO with no writer would hold it for ever), and what it
// opened must be a regular file; then reads and writes wait as usual.
file open_path(const std::string& path, std::string_view dos_name, int flags)
{
    // A lease on the file (a file server's oplock for a node on another
    // machine) makes an open that does not wait fail until its holder has
    // let go, which the open itself asks for: that is waited for, as a
    // record lock is.
    bounded_wait wait;
    int fd;
    for (;;) {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || !wait.pause(lock_retry_milliseconds)) break;
    }
    if (fd < 0) {
        note_failure(errno);
        // A missing file is what the program's own message says; anything
        // else the DOS view hides.
        if (errno == ENOENT || errno == ENOTDIR) return system_access::refused(open_failure::missing);
        hint_open_refused(dos_name, refusal_reason(errno));
        return system_access::refused(open_failure::other);
    }
    // DOS opens no directory, device or pipe as a file.
    struct stat info;
    std::string refusal;
    if (::fstat(fd, &info) != 0)
        refusal = refusal_reason(errno);
    else if (S_ISDIR(info.st_mode))
        refusal = refusal_reason(EISDIR);
    else if (!S_ISREG(info.st_mode))
        refusal = not_a_regular_file;
    else if (int mode = ::fcntl(fd, F_GETFL); mode < 0 || ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) != 0)
        refusal = refusal_reason(errno);
    if (!refusal.empty()) {
        ::close(fd);
        hint_open_refused(dos_name, refusal);
        return system_access::refused(open_failure::other);
    }
    return system_access::adopt(fd);
}

file open_with(std::string_view dos_name, int flags, name_use use = name_use::change)
{
    resolved found = resolve(dos_name, use);
    if (found.problem != name_problem::none) {
        hint_name_problem(dos_name, found);
        // A drive that is not mapped holds no file; a name that matches two
        // files names files that are there.
        return system_access::refused(found.problem == name_problem::unmapped_drive ? open_failure::missing
                                                                           : open_failure::other);
    }
    hint_where_it_leads(dos_name, found);
    return open_path(found.path, dos_name, flags);
}

bool same_identity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A lock is tried without waiting and tried again every few milliseconds,
// so that the wait for another node's lock has an end (F_OFD_SETLKW has
// none).  Unlocking never waits.

lock_failure set_lock(int fd, short type, std::int64_t offset, std::int64_t length)
{
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = offset;
    region.l_len = length;
    region.l_pid = 0;
    bounded_wait wait;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &region) == 0) return lock_failure::none;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return lock_failure::other;
        if (!wait.pause(lock_retry_milliseconds)) return lock_failure::held_elsewhere;
    }
}

}  // namespace

void note_failure(int error)
{
    last_failure = error;
    last_failure_text = nullptr;
}

void note_failure(const char* reason_text)
{
    last_failure = 0;
    last_failure_text = reason_text;
}

std::string last_failure_reason()
{
    if (last_failure_text) return last_failure_text;
    return last_failure ? refusal_reason(last_failure) : std::string();
}

file file::open_read(std::string_view dos_name, name_use use) { return open_with(dos_name, O_RDONLY, use); }

file file::open_read_write(std::string_view dos_name) { return open_with(dos_name, O_RDWR); }

file file::create_or_empty(std::string_view dos_name)
{
    auto path = host_path(dos_name);
    if (!path) return file();
    file made = open_path(*path, dos_name, O_WRONLY | O_CREAT | O_TRUNC);
    if (made.is_open()) note_made(*path);
    return made;
}

file file::open_read(const place& where) { return open_path(where.path(), where.entry, O_RDONLY); }

long file::read(void* data, std::size_t size)
{
    if (handle_ < 0) return -1;
    ssize_t got;
    do got = ::read(static_cast<int>(handle_), data, size);
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

bool file::write(const void* data, std::size_t size)
{
    if (handle_ < 0) return false;
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t put = ::write(static_cast<int>(handle_), at, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool file::write_chunks(const chunk* chunks, std::size_t count)
{
    if (handle_ < 0) return false;
    constexpr std::size_t most = 128;
    iovec vector[most];
    while (count > 0) {
        std::size_t taken = 0;
        for (; taken < count && taken < most; ++taken)
            vector[taken] = {const_cast<void*>(chunks[taken].data), chunks[taken].size};
        iovec* at = vector;
        std::size_t left = taken;
        while (left > 0) {
            if (at->iov_len == 0) {
                ++at;
                --left;
                continue;
            }
            ssize_t put = ::writev(static_cast<int>(handle_), at, static_cast<int>(left));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            // A short write leaves the rest of a chunk for the next call.
            auto done = static_cast<std::size_t>(put);
            while (left > 0 && done >= at->iov_len) {
                done -= at->iov_len;
                ++at;
                --left;
            }
            if (left > 0) {
                at->iov_base = static_cast<char*>(at->iov_base) + done;
                at->iov_len -= done;
            }
        }
        chunks += taken;
        count -= taken;
    }
    return true;
}

bool file::seek(std::int64_t offset)
{
    return handle_ >= 0 && offset >= 0 && ::lseek(static_cast<int>(handle_), offset, SEEK_SET) == offset;
}

std::int64_t file::position()
{
    return handle_ < 0 ? -1 : ::lseek(static_cast<int>(handle_), 0, SEEK_CUR);
}

std::int64_t file::length()
{
    struct stat info;
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &info) != 0) return -1;
    return info.st_size;
}

bool file::flush_to_disk() { return handle_ >= 0 && ::fsync(static_cast<int>(handle_)) == 0; }

bool file::copy_permissions_from(const file& model)
{
    struct stat mine, theirs;
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &mine) != 0 ||
        ::fstat(static_cast<int>(model.handle_), &theirs) != 0)
        return false;
    mode_t bits = theirs.st_mode & 07777;
    // Set-user and set-group bits belong to their owner: a file that could
    // not be given the model's owner or group does not get them.
    if (mine.st_uid != theirs.st_uid) bits &= ~static_cast<mode_t>(S_ISUID);
    if (mine.st_gid != theirs.st_gid) bits &= ~static_cast<mode_t>(S_ISGID);
    return ::fchmod(static_cast<int>(handle_), bits) == 0;
}

bool file::copy_owner_from(const file& model)
{
    struct stat mine, theirs;
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &mine) != 0 ||
        ::fstat(static_cast<int>(model.handle_), &theirs) != 0)
        return false;
    if (mine.st_uid == theirs.st_uid && mine.st_gid == theirs.st_gid) return true;
    if (::fchown(static_cast<int>(handle_), theirs.st_uid, theirs.st_gid) == 0) return true;
    // A user may still give the file the group, where they belong to it;
    // where they do not, it keeps their own.
    if (mine.st_gid != theirs.st_gid) {
        int given = ::fchown(static_cast<int>(handle_), static_cast<uid_t>(-1), theirs.st_gid);
        static_cast<void>(given);
    }
    // Without the right to give files away, the file stays the user's own,
    // as any file they write does; only root failing is a fault.
    return ::geteuid() != 0;
}

bool file::same_file_as(const file& other) const
{
    struct stat a, b;
    return handle_ >= 0 && other.handle_ >= 0 && ::fstat(static_cast<int>(handle_), &a) == 0 &&
           ::fstat(static_cast<int>(other.handle_), &b) == 0 && same_identity(a, b);
}

bool file::is_at(const place& where) const
{
    struct stat mine, named;
    return handle_ >= 0 && ::fstat(static_cast<int>(handle_), &mine) == 0 &&
           ::stat(where.path().c_str(), &named) == 0 && same_identity(mine, named);
}

file::rewrite_lock file::lock_for_rewrite()
{
    if (handle_ < 0) return rewrite_lock::failed;
    // A whole-file lock of its own kind: it works on a file opened only for
    // reading, and meets no byte-range lock of the database's.  Waited for
    // as a record lock is.
    bounded_wait wait;
    for (;;) {
        if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) return rewrite_lock::granted;
        if (errno != EWOULDBLOCK && errno != EINTR) return rewrite_lock::failed;
        if (!wait.pause(lock_retry_milliseconds)) return rewrite_lock::busy;
    }
}

std::optional<file_identity> file::identity() const
{
    struct stat info;
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &info) != 0) return std::nullopt;
    return file_identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<file_stamp> file::stamp() const
{
    struct stat info;
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &info) != 0) return std::nullopt;
    constexpr std::int64_t billion = 1000000000;
    return file_stamp{static_cast<std::int64_t>(info.st_size),
                      static_cast<std::int64_t>(info.st_mtim.tv_sec) * billion + info.st_mtim.tv_nsec,
                      static_cast<std::int64_t>(info.st_ctim.tv_sec) * billion + info.st_ctim.tv_nsec};
}

bool file::watch_for_writers()
{
    if (handle_ < 0 || !listen_for_lease_breaks()) return false;
    int fd = static_cast<int>(handle_);
    // The break comes as SIGIO with the descriptor, so the handler can let
    // the lease go at once: the writer is not held up.
    watching_ = ::fcntl(fd, F_SETSIG, SIGIO) == 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    return watching_;
}

bool file::writers_seen() const
{
    return watching_ && ::fcntl(static_cast<int>(handle_), F_GETLEASE) != F_RDLCK;
}

long file::read_at(void* data, std::size_t size, std::int64_t offset)
{
    if (handle_ < 0) return -1;
    ssize_t got;
    do got = ::pread(static_cast<int>(handle_), data, size, offset);
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

std::optional<file_identity> identity_of(std::string_view dos_name)
{
    auto path = host_path(dos_name, name_use::read);
    struct stat info;
    if (!path || ::stat(path->c_str(), &info) != 0) return std::nullopt;
    return file_identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}


namespace system_file {

bool close(std::intptr_t handle)
{
    // Linux closes the descriptor even when close reports EINTR.
    return ::close(static_cast<int>(handle)) == 0 || errno == EINTR;
}

lock_failure lock_region(std::intptr_t handle, bool lock, std::int64_t offset, std::int64_t length)
{
    return set_lock(static_cast<int>(handle), lock ? F_WRLCK : F_UNLCK, offset, length);
}

}  // namespace system_file

}  // namespace platform
