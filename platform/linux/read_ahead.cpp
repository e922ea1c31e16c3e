// Reading ahead where the system would not by itself.
#include "../internal.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>

namespace platform {

long read_in_memory(file& source, void* data, std::size_t size, std::int64_t offset)
{
    const auto handle = system_access::handle(source);
    if (handle < 0 || offset < 0) return -1;
    iovec piece{data, size};
    ssize_t got;
    do got = ::preadv2(static_cast<int>(handle), &piece, 1, offset, RWF_NOWAIT);
    while (got < 0 && errno == EINTR);
    if (got >= 0) return static_cast<long>(got);
    return errno == EAGAIN ? 0 : -1;
}

namespace {

// Whether the system running is at least `major`.`minor`.
bool system_at_least(int major, int minor)
{
    struct utsname names;
    int have_major = 0;
    int have_minor = 0;
    if (::uname(&names) != 0 || std::sscanf(names.release, "%d.%d", &have_major, &have_minor) != 2) return false;
    return have_major > major || (have_major == major && have_minor >= minor);
}

// The file systems that keep a file's bytes in memory in large pieces
// (folios) as they read them ahead, since the system version that first
// had them do so.
bool keeps_large_pieces(int fd)
{
    struct statfs info;
    if (::fstatfs(fd, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC: return system_at_least(6, 16);   // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC: return system_at_least(5, 18);
    default: return false;
    }
}

// The system reads ahead of a file read forwards in those large pieces,
// and fills a range merely advised (POSIX_FADV_WILLNEED) page by page,
// which costs more than the disk's reads themselves.  A page of the file
// mapped for a moment, marked for huge pages, and faulted in has the
// system read the 4 MB around it in large pieces, as its forward
// read-ahead would; the fault waits for the first of them.
constexpr std::int64_t piece = std::int64_t{4} << 20;

bool fault_in(int fd, std::int64_t at, std::size_t page)
{
    void* mapped = ::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, at);
    if (mapped == MAP_FAILED) return false;
    bool done = ::madvise(mapped, page, MADV_HUGEPAGE) == 0 && ::madvise(mapped, page, MADV_POPULATE_READ) == 0;
    ::munmap(mapped, page);
    return done;
}

// The faults are made by a helper thread while the reader goes on with
// what it has, as the system's read-ahead works beside a reader going
// forwards.  Each request brings a descriptor of its own for the file, so
// the reader may close its own at any time (a duplicate: it shares the
// reader's open file, but never reads, moves the position or locks, and
// the reader unlocks what it locks itself); a request for the same file
// adds its range to what is left to do, from the highest piece down.  The
// helper is made once, with every signal held from it, and runs to the end
// of the program.
struct helper {
    std::mutex lock;
    std::condition_variable asked;
    int fd = -1;   // the request waiting, or -1
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::size_t page = 0;
};

void help(helper& h)
{
    int own = -1;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t low = 0;
    std::int64_t next = -1;   // the next piece to fault in, or -1
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(h.lock);
            h.asked.wait(hold, [&] { return h.fd >= 0 || (next >= 0 && next + piece > low); });
            if (h.fd >= 0) {
                std::int64_t top = (h.high - 1) / piece * piece;
                if (own >= 0 && h.device == device && h.inode == inode && next >= 0 && next + piece > low) {
                    ::close(h.fd);
                    next = std::max(next, top);
                    low = std::min(low, h.low);
                } else {
                    if (own >= 0) ::close(own);
                    own = h.fd;
                    device = h.device;
                    inode = h.inode;
                    next = top;
                    low = h.low;
                }
                h.fd = -1;
            }
        }
        if (!fault_in(own, next, h.page))
            (void)::posix_fadvise(own, std::max(low, next), std::min(piece, next + piece - low), POSIX_FADV_WILLNEED);
        next = next == 0 ? -1 : next - piece;
    }
}

// The helper, or none where no thread can be made.
helper* the_helper(std::size_t page)
{
    static helper* made = [page]() -> helper* {
        auto* h = new helper;
        h->page = page;
        sigset_t all;
        sigset_t saved;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved);
        try {
            std::thread(help, std::ref(*h)).detach();
        } catch (const std::exception&) {
            delete h;
            h = nullptr;
        }
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        return h;
    }();
    return made;
}

}  // namespace

// Where the file system keeps large pieces, the helper faults them in;
// elsewhere, as where no helper can be had, the range is advised, which
// starts the reads and returns.
void will_read(file& source, std::int64_t offset, std::int64_t length)
{
    const auto handle = system_access::handle(source);
    if (handle < 0 || offset < 0 || length <= 0) return;
    const int fd = static_cast<int>(handle);
    const long page = ::sysconf(_SC_PAGESIZE);
    struct stat info;
    helper* h = page > 0 && keeps_large_pieces(fd) && ::fstat(fd, &info) == 0 ? the_helper(static_cast<std::size_t>(page)) : nullptr;
    int copy = h ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (copy < 0) {
        (void)::posix_fadvise(fd, offset, length, POSIX_FADV_WILLNEED);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(h->lock);
        if (h->fd >= 0 && h->device == info.st_dev && h->inode == info.st_ino) {
            // One not yet taken up: the two ranges as one.
            ::close(copy);
            h->low = std::min(h->low, offset);
            h->high = std::max(h->high, offset + length);
        } else {
            if (h->fd >= 0) ::close(h->fd);
            h->fd = copy;
            h->device = info.st_dev;
            h->inode = info.st_ino;
            h->low = offset;
            h->high = offset + length;
        }
    }
    h->asked.notify_one();
}

}  // namespace platform
