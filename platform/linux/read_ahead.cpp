// Reading ahead where the system would not by itself.
#include "../file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

long file::read_in_memory(void* data, std::size_t size)
{
    if (handle_ < 0) return -1;
    iovec piece{data, size};
    ssize_t got;
    // An offset of -1 reads at the file's position and moves it, as read() does.
    do got = ::preadv2(static_cast<int>(handle_), &piece, 1, -1, RWF_NOWAIT);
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

}  // namespace

// The system reads ahead of a file read forwards in those large pieces,
// and fills a range merely advised (POSIX_FADV_WILLNEED) page by page,
// which costs more than the disk's reads themselves.  A page of the file
// mapped for a moment, marked for huge pages, and faulted in has the
// system read the 4 MB around it in large pieces, as its forward
// read-ahead would; it waits for the first of them.  That is done where
// the file system keeps such pieces; elsewhere the wait would only slow
// the reader, and the range is advised, which starts the reads and
// returns, as it is where the mapping cannot be made.
void file::will_read(std::int64_t offset, std::int64_t length)
{
    if (handle_ < 0 || offset < 0 || length <= 0) return;
    const int fd = static_cast<int>(handle_);
    constexpr std::int64_t piece = std::int64_t{4} << 20;
    const long page = ::sysconf(_SC_PAGESIZE);
    bool faulted = page > 0 && keeps_large_pieces(fd);
    // The highest piece first: a reader going backwards wants it first.
    for (std::int64_t at = (offset + length - 1) / piece * piece; faulted && at + piece > offset; at -= piece) {
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, fd, at);
        if (mapped == MAP_FAILED) {
            faulted = false;
            break;
        }
        faulted = ::madvise(mapped, static_cast<std::size_t>(page), MADV_HUGEPAGE) == 0 &&
                  ::madvise(mapped, static_cast<std::size_t>(page), MADV_POPULATE_READ) == 0;
        ::munmap(mapped, static_cast<std::size_t>(page));
        if (at == 0) break;
    }
    // A file system that takes no advice reads when asked, as before.
    if (!faulted) (void)::posix_fadvise(fd, offset, length, POSIX_FADV_WILLNEED);
}

}  // namespace platform
