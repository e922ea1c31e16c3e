// Reading ahead where the system would not by itself.
#include "../file.h"

#include <fcntl.h>
#include <sys/uio.h>

#include <cerrno>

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

void file::will_read(std::int64_t offset, std::int64_t length)
{
    // The system starts the reads and returns; a file system that takes
    // no advice reads when asked, as before.
    if (handle_ >= 0 && offset >= 0 && length > 0)
        (void)::posix_fadvise(static_cast<int>(handle_), offset, length, POSIX_FADV_WILLNEED);
}

}  // namespace platform
