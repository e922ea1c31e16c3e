// Preloaded under pixnote in the swap tests: holds the run at one moment
// of its rewrite, so that the test can act as another program would then,
// and takes calls away to stand for a file system that lacks them.
//   PAUSE_AT     fsync: the first fsync of a regular file (the new GIF's
//                flush, its last read of the GIF done)
//   PAUSE_FILE   created when the run is held; the run goes on once the
//                test removes it
//   NO_TMPFILE   set: an open for an unnamed file fails as on a file
//                system without them
//   NO_EXCHANGE  set: a rename that exchanges two names fails as on a
//                system without it
//   NO_NOREPLACE set: so does a rename that must not replace (FUSE)
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern "C" {

#define NEXT(name) static decltype(&name) next_##name; \
    if (!next_##name) next_##name = reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name))

static void hold(const char* where)
{
    static int held = 0;
    const char* at = getenv("PAUSE_AT");
    const char* file = getenv("PAUSE_FILE");
    if (held || !at || !file || strcmp(at, where) != 0) return;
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

int fsync(int fd)
{
    NEXT(fsync);
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) hold("fsync");
    return next_fsync(fd);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags)
{
    NEXT(renameat2);
    if (((flags & RENAME_EXCHANGE) && getenv("NO_EXCHANGE")) || ((flags & RENAME_NOREPLACE) && getenv("NO_NOREPLACE"))) {
        errno = EINVAL;
        return -1;
    }
    return next_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    NEXT(openat);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && getenv("NO_TMPFILE")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return openat(dirfd, path, flags, mode);
}

}  // extern "C"
