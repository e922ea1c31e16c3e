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

// Another node's lock or lease is tried again this often while it is waited for.
constexpr int lock_retry_milliseconds = 10;

// Opens a host path; `dos_name` is what the hint shows.  The open itself
// does not wait (a FIFO with no writer would hold it for ever), and what it
// opened must be a regular file; then reads and writes wait as usual.
file open_path(const std::string& path, std::string_view dos_name, int flags, hints met = {})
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
        // A missing file is what the program's own message says; anything
        // else the DOS view hides.
        if (errno == ENOENT || errno == ENOTDIR) return system_access::refused(open_failure::missing, std::move(met));
        hint_open_refused(met, dos_name, refusal_reason(errno));
        return system_access::refused(open_failure::other, std::move(met));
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
    // The status flags are the ones asked for, less O_NONBLOCK.
    else if (::fcntl(fd, F_SETFL, flags & (O_APPEND | O_DIRECT | O_NOATIME)) != 0)
        refusal = refusal_reason(errno);
    if (!refusal.empty()) {
        ::close(fd);
        hint_open_refused(met, dos_name, refusal);
        return system_access::refused(open_failure::other, std::move(met));
    }
    return system_access::adopt(fd);
}

file open_with(std::string_view dos_name, int flags, name_use use = name_use::change)
{
    resolved found = resolve(dos_name, use);
    hints met;
    if (found.problem != name_problem::none) {
        if (found.problem == name_problem::unreadable)
            hint_open_refused(met, dos_name, found.reason);
        else
            hint_name_problem(met, dos_name, found);
        // A drive that is not mapped holds no file; a name that matches two
        // files names files that are there.
        return system_access::refused(
            found.problem == name_problem::unmapped_drive ? open_failure::missing : open_failure::other, std::move(met));
    }
    hint_where_it_leads(met, dos_name, found);
    return open_path(found.path, dos_name, flags, std::move(met));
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

file file::open_read(std::string_view dos_name, name_use use) { return open_with(dos_name, O_RDONLY, use); }

file file::open_read_write(std::string_view dos_name) { return open_with(dos_name, O_RDWR); }

file file::open_read(const place& where, std::string_view dos_name)
{
    return open_path(where.path(), dos_name.empty() ? std::string_view(where.entry) : dos_name, O_RDONLY);
}

long file::read(void* data, std::size_t size)
{
    if (handle_ < 0) return -1;
    ssize_t got;
    do got = ::read(static_cast<int>(handle_), data, size);
    while (got < 0 && errno == EINTR);
    if (got < 0) error_ = errno;
    return static_cast<long>(got);
}

bool file::write(const void* data, std::size_t size)
{
    if (handle_ < 0) return false;
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t put = ::write(static_cast<int>(handle_), at, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error_ = put < 0 ? errno : ENOSPC;
            return false;
        }
        at += put;
        size -= static_cast<std::size_t>(put);
        note_written(static_cast<std::size_t>(put));
    }
    return true;
}

void file::note_written(std::size_t size)
{
    written_ += static_cast<std::int64_t>(size);
    // The piece just written starts to the disk, and the one before it is
    // waited for: the copy's pages waiting for the disk stay a few pieces,
    // and its flush has only the last of them to do.  The wait takes a
    // failed write's error from the file, so it is kept here and the flush
    // reports it; a file system without the call is left to the flush.
    constexpr std::int64_t piece = std::int64_t{8} << 20;
    if (behind_from_ < 0 || written_ - behind_from_ < piece) return;
    const int fd = static_cast<int>(handle_);
    auto failed = [this](int result) {
        if (result == 0 || errno == EINVAL || errno == ENOSYS || errno == ESPIPE || behind_error_ != 0) return;
        behind_error_ = errno;
    };
    failed(::sync_file_range(fd, behind_from_, written_ - behind_from_, SYNC_FILE_RANGE_WRITE));
    if (behind_from_ > waited_to_)
        failed(::sync_file_range(fd, waited_to_, behind_from_ - waited_to_,
                                 SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
    waited_to_ = behind_from_;
    behind_from_ = written_;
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
            if (put <= 0) {
                error_ = put < 0 ? errno : ENOSPC;
                return false;
            }
            note_written(static_cast<std::size_t>(put));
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

bool file::flush_to_disk()
{
    if (handle_ < 0) return false;
    // A write sent to the disk behind the writes that failed there.
    if (behind_error_ != 0) {
        error_ = behind_error_;
        return false;
    }
    if (::fsync(static_cast<int>(handle_)) == 0) return true;
    error_ = errno;
    return false;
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

long file::read_at(void* data, std::size_t size, std::int64_t offset)
{
    if (handle_ < 0) return -1;
    ssize_t got;
    do got = ::pread(static_cast<int>(handle_), data, size, offset);
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

long file::write_at(const void* data, std::size_t size, std::int64_t offset)
{
    if (handle_ < 0) return -1;
    // A write past the file-size limit raises SIGXFSZ, which would end the
    // run between a write cut short and the putting back of what it
    // replaced.  The signal is held over the write; one the write raised
    // is taken back, so the write fails with EFBIG and the run goes on.
    sigset_t size_signal, before, pending;
    sigemptyset(&size_signal);
    sigaddset(&size_signal, SIGXFSZ);
    ::sigprocmask(SIG_BLOCK, &size_signal, &before);
    const bool was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
    ssize_t put;
    do put = ::pwrite(static_cast<int>(handle_), data, size, offset);
    while (put < 0 && errno == EINTR);
    const int error = errno;
    if (put < 0 && error == EFBIG && !was_pending) {
        const struct timespec no_wait = {0, 0};
        ::sigtimedwait(&size_signal, nullptr, &no_wait);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (put < 0) error_ = error;
    errno = error;
    return static_cast<long>(put);
}

bool file::flush_data_to_disk()
{
    if (handle_ < 0) return false;
    if (::fdatasync(static_cast<int>(handle_)) == 0) return true;
    error_ = errno;
    return false;
}

std::optional<file_identity> identity_of(std::string_view dos_name)
{
    auto path = host_path(dos_name, name_use::read);
    struct stat info;
    if (!path || ::stat(path->c_str(), &info) != 0) return std::nullopt;
    return file_identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}


namespace system_file {

int error_now() { return errno; }

std::string reason(int error) { return refusal_reason(error); }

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
