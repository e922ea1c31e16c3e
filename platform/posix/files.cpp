// Files on POSIX: plain descriptors, open file description locks.
#include "../platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace platform {

namespace {

// Shared by the opens that report no reason: an untranslatable name, a failed open and a directory
// all give a default file. create_exclusive stays apart because it must tell why it failed.
file open_with(std::string_view dos_name, int flags)
{
    auto path = host_path(dos_name);
    if (!path) return file();
    int fd;
    // The umask narrows 0666, which matters only when O_CREAT makes a new file. O_CLOEXEC keeps
    // the descriptor from programs started by exec.
    do fd = ::open(path->c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        file failed;
        return failed;
    }
    // DOS opens no directory as a file.
    struct stat info;
    // The check is needed because a read-only open of a directory succeeds on POSIX.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return file();
    }
    return file::adopt(fd);
}

// A lock is tried without waiting and tried again every few milliseconds,
// so that the wait for another node's lock has an end (F_OFD_SETLKW has
// none).  Unlocking never waits.
constexpr int lock_retry_milliseconds = 10;

// Serves both locking and unlocking, as type says. Returns none once granted, held_elsewhere when
// time runs out, other for any other error.
lock_failure set_lock(int fd, short type, std::int64_t offset, std::int64_t length)
{
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = offset;
    // To fcntl a length of 0 means up to the end of the file, however far it grows.
    region.l_len = length;
    // Open file description locks require l_pid to be 0; otherwise fcntl fails with EINVAL.
    region.l_pid = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_milliseconds);
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &region) == 0) return lock_failure::none;
        if (errno == EINTR) continue;
        // POSIX allows either error for a conflicting lock, so both lead to another try.
        if (errno != EAGAIN && errno != EACCES) return lock_failure::other;
        // Tested after the attempt, so the lock is tried at least once even if the wait is zero.
        if (std::chrono::steady_clock::now() >= deadline) return lock_failure::held_elsewhere;
        std::this_thread::sleep_for(std::chrono::milliseconds(lock_retry_milliseconds));
    }
}

}  // namespace

file::~file()
{
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

file::file(file&& other) noexcept : handle_(other.handle_), why_(other.why_), lock_why_(other.lock_why_)
{
    // Leaves one owner, so the descriptor is not closed twice.
    other.handle_ = -1;
}

file& file::operator=(file&& other) noexcept
{
    // Without this test a self-move would close its own descriptor and end up with -1.
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        why_ = other.why_;
        lock_why_ = other.lock_why_;
        other.handle_ = -1;
    }
    return *this;
}

// Takes ownership: the destructor closes the handle. A negative one makes a file that is not open.
file file::adopt(std::intptr_t handle)
{
    file result;
    result.handle_ = handle;
    return result;
}

file file::open_read(std::string_view dos_name) { return open_with(dos_name, O_RDONLY); }

file file::open_read_write(std::string_view dos_name) { return open_with(dos_name, O_RDWR); }

// Existing contents are gone as soon as this succeeds. The descriptor is write-only, so read on it
// returns -1.
file file::create_or_empty(std::string_view dos_name)
{
    return open_with(dos_name, O_WRONLY | O_CREAT | O_TRUNC);
}

// O_EXCL makes the test and the creation one step, so of two processes racing for a name only one
// succeeds.
file file::create_exclusive(std::string_view dos_name)
{
    file result;
    auto path = host_path(dos_name);
    if (!path) {
        result.why_ = open_failure::other;
        return result;
    }
    int fd;
    do fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result.why_ = errno == EEXIST ? open_failure::exists : open_failure::other;
        return result;
    }
    result.handle_ = fd;
    return result;
}

// May return fewer bytes than asked for; 0 means end of file and -1 failure.
long file::read(void* data, std::size_t size)
{
    if (handle_ < 0) return -1;
    ssize_t got;
    do got = ::read(static_cast<int>(handle_), data, size);
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

// Goes on after a partial write: if 60 of 100 bytes are taken, the next call starts at byte 60
// with 40 left. On false, some bytes may already be written.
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
    struct stat info;
    if (handle_ < 0 || ::fstat(static_cast<int>(model.handle_), &info) != 0) return false;
    // The mask drops the file type bits: 0100644 becomes 0644.
    return ::fchmod(static_cast<int>(handle_), info.st_mode & 07777) == 0;
}

// An exclusive lock needs a descriptor open for writing, so a file from open_read fails with
// other. The reason stays in lock_why_, which unlock leaves alone.
bool file::lock(std::int64_t offset, std::int64_t length)
{
    lock_why_ = handle_ < 0 ? lock_failure::other : set_lock(static_cast<int>(handle_), F_WRLCK, offset, length);
    return lock_why_ == lock_failure::none;
}

bool file::unlock(std::int64_t offset, std::int64_t length)
{
    return handle_ >= 0 && set_lock(static_cast<int>(handle_), F_UNLCK, offset, length) == lock_failure::none;
}

// Device and inode together name the file itself, so two paths or hard links to it compare equal.
std::optional<file_identity> file::identity() const
{
    struct stat info;
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &info) != 0) return std::nullopt;
    return file_identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Works from the name without opening the file. stat follows symbolic links as open does, so the
// result matches identity() on the opened file.
std::optional<file_identity> identity_of(std::string_view dos_name)
{
    auto path = host_path(dos_name);
    struct stat info;
    if (!path || ::stat(path->c_str(), &info) != 0) return std::nullopt;
    return file_identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool file::close()
{
    if (handle_ < 0) return true;
    int fd = static_cast<int>(handle_);
    // Cleared before closing, so neither the destructor nor a second call closes a number the
    // system may have reused.
    handle_ = -1;
    // Linux closes the descriptor even when close reports EINTR.
    return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace platform
