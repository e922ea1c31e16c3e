// Preloaded under a program in the fault tests: makes the n-th call of one
// operation on a regular file fail, as a full disk or a dying disk would.
//   FAULT_OP    write | read | fsync | close | rename | open (a rename
//               counts the naming of an unnamed file too, a write one at
//               a position, an fsync an fdatasync), unlink, fchmod, or
//               dirsync: the flush of a directory, writebehind: a large
//               copy's write sent to the disk behind the writes
//   FAULT_AT    which call fails, counting from 1
//   FAULT_ERRNO the error it fails with (ENOSPC, EIO, EROFS, EACCES)
//   FAULT_LOG   a file to which the shim writes how many calls it saw
// FAULT_OP=readonly makes the directory read-only instead: every open for
// writing, every rename and every delete fails with EROFS.
// Only calls on regular files count, so the console and pipes are left
// alone: the faults are the ones that can touch a picture or a database.
// The swap tests also hold a run, and take calls away to stand for a file
// system that lacks them:
//   PAUSE_AT     fsync: the first fsync of a regular file (the new GIF's
//                flush, its last read of the GIF done); exchange: the first
//                exchange of two names (the swap, its last checks done);
//                read: a read of a regular file, the PAUSE_COUNT-th (1)
//   PAUSE_FILE   created when the run is held; the run goes on once the
//                test removes it
//   NO_TMPFILE   set: an open for an unnamed file fails as on a file
//                system without them
//   NO_EXCHANGE  set: a rename that exchanges two names fails as on a
//                system without it
//   NO_NOREPLACE set: so does a rename that must not replace (FUSE)
//   SYNCFS_FAILS set: every flush of a whole file system fails with EIO, as
//                one that lost a write does
// The shim defines the very calls that fortified headers wrap inline.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

extern "C" {

static long calls;
static long fail_at = -1;
static const char* operation = "";
static int fail_errno = EIO;

__attribute__((constructor)) static void fault_setup()
{
    const char* op = getenv("FAULT_OP");
    const char* at = getenv("FAULT_AT");
    const char* err = getenv("FAULT_ERRNO");
    if (op) operation = op;
    if (at) fail_at = atol(at);
    if (err) {
        if (!strcmp(err, "ENOSPC")) fail_errno = ENOSPC;
        else if (!strcmp(err, "EROFS")) fail_errno = EROFS;
        else if (!strcmp(err, "EACCES")) fail_errno = EACCES;
        else fail_errno = EIO;
    }
}

__attribute__((destructor)) static void fault_report()
{
    const char* log = getenv("FAULT_LOG");
    if (!log) return;
    FILE* out = fopen(log, "w");
    if (!out) return;
    fprintf(out, "%ld\n", calls);
    fclose(out);
}

static int regular(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

/* True when this call is the one that must fail. */
static int strike(const char* op)
{
    if (strcmp(op, operation) != 0) return 0;
    ++calls;
    if (calls == fail_at) {
        errno = fail_errno;
        return 1;
    }
    return 0;
}

static int read_only()
{
    if (strcmp(operation, "readonly") != 0) return 0;
    errno = EROFS;
    return 1;
}

#define NEXT(name) static decltype(&name) next_##name; \
    if (!next_##name) next_##name = reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name))

// The mode argument of an open that creates a file, which only such an
// open passes.
#define MODE_OF(flags) \
    mode_t mode = 0; \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
        va_list args; \
        va_start(args, flags); \
        mode = va_arg(args, mode_t); \
        va_end(args); \
    }

static void hold(const char* where)
{
    static int held = 0, seen = 0;
    const char* at = getenv("PAUSE_AT");
    const char* file = getenv("PAUSE_FILE");
    const char* count = getenv("PAUSE_COUNT");
    if (held || !at || !file || strcmp(at, where) != 0) return;
    if (++seen < (count ? atoi(count) : 1)) return;
    held = 1;
    NEXT(open);
    int fd = next_open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        char pid[32];
        int size = snprintf(pid, sizeof pid, "%d\n", getpid());
        if (write(fd, pid, static_cast<size_t>(size)) < 0) {}
        close(fd);
    }
    struct stat info;
    struct timespec pause = {0, 1000000};
    while (stat(file, &info) == 0) nanosleep(&pause, nullptr);
}

ssize_t write(int fd, const void* data, size_t size)
{
    NEXT(write);
    if (regular(fd) && strike("write")) return -1;
    return next_write(fd, data, size);
}

// The database's record is written at its position.
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    NEXT(pwrite);
    if (regular(fd) && strike("write")) return -1;
    return next_pwrite(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset)
{
    NEXT(pwrite64);
    if (regular(fd) && strike("write")) return -1;
    return next_pwrite64(fd, data, size, offset);
}

ssize_t read(int fd, void* data, size_t size)
{
    NEXT(read);
    if (regular(fd)) hold("read");
    if (regular(fd) && strike("read")) return -1;
    return next_read(fd, data, size);
}

// A fortified build reads into a buffer of known size through this one.
ssize_t __read_chk(int fd, void* data, size_t size, size_t buffer_size)
{
    NEXT(__read_chk);
    if (regular(fd) && strike("read")) return -1;
    return next___read_chk(fd, data, size, buffer_size);
}

// The database search reads what is in memory already through this one.
ssize_t preadv2(int fd, const struct iovec* pieces, int count, off_t offset, int flags)
{
    NEXT(preadv2);
    if (regular(fd) && strike("read")) return -1;
    return next_preadv2(fd, pieces, count, offset, flags);
}

int fsync(int fd)
{
    NEXT(fsync);
    if (regular(fd)) hold("fsync");
    if (regular(fd) && strike("fsync")) return -1;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && strike("dirsync")) return -1;
    return next_fsync(fd);
}

int sync_file_range(int fd, off64_t from, off64_t length, unsigned int flags)
{
    NEXT(sync_file_range);
    if (regular(fd) && strike("writebehind")) return -1;
    return next_sync_file_range(fd, from, length, flags);
}

int syncfs(int fd)
{
    NEXT(syncfs);
    if (getenv("SYNCFS_FAILS")) {
        errno = EIO;
        return -1;
    }
    return next_syncfs(fd);
}

// A flush of a file's data alone counts as an fsync.
int fdatasync(int fd)
{
    NEXT(fdatasync);
    if (regular(fd)) hold("fsync");
    if (regular(fd) && strike("fsync")) return -1;
    return next_fdatasync(fd);
}

int close(int fd)
{
    NEXT(close);
    if (regular(fd) && strike("close")) {
        next_close(fd);
        errno = fail_errno;
        return -1;
    }
    return next_close(fd);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags)
{
    NEXT(renameat2);
    if (((flags & RENAME_EXCHANGE) && getenv("NO_EXCHANGE")) || ((flags & RENAME_NOREPLACE) && getenv("NO_NOREPLACE"))) {
        errno = EINVAL;
        return -1;
    }
    if (flags & RENAME_EXCHANGE) hold("exchange");
    if (strike("rename") || read_only()) return -1;
    return next_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

int rename(const char* oldpath, const char* newpath)
{
    NEXT(rename);
    if (strike("rename") || read_only()) return -1;
    return next_rename(oldpath, newpath);
}

static int writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)); }

int open(const char* path, int flags, ...)
{
    NEXT(open);
    MODE_OF(flags)
    if (strike("open")) return -1;
    if (writes(flags) && read_only()) return -1;
    return next_open(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    MODE_OF(flags)
    return open(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    NEXT(openat);
    MODE_OF(flags)
    if ((flags & O_TMPFILE) == O_TMPFILE && getenv("NO_TMPFILE")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (strike("open")) return -1;
    if (writes(flags) && read_only()) return -1;
    return next_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    MODE_OF(flags)
    return openat(dirfd, path, flags, mode);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)
{
    NEXT(linkat);
    if (strike("rename") || read_only()) return -1;
    return next_linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}

int unlinkat(int dirfd, const char* path, int flags)
{
    NEXT(unlinkat);
    if (strike("unlink") || read_only()) return -1;
    return next_unlinkat(dirfd, path, flags);
}

int unlink(const char* path)
{
    NEXT(unlink);
    if (read_only()) return -1;
    return next_unlink(path);
}

int fchmod(int fd, mode_t mode)
{
    NEXT(fchmod);
    if (regular(fd) && strike("fchmod")) return -1;
    return next_fchmod(fd, mode);
}

int link(const char* from, const char* to)
{
    NEXT(link);
    if (read_only()) return -1;
    return next_link(from, to);
}

}  // extern "C"
