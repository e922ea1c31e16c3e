// A small file replaced whole on Linux: a new file beside it, flushed to
// the disk and renamed over it, so no reader meets a mix or a part.
#include "../internal.h"
#include "shared.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace platform {

namespace {

// The entry to replace, as found on disk.
struct target {
    place where;
    bool regular = false;   // a regular file is there now
    mode_t bits = 0;        // and these are its permission bits
};

// The entry of `dos_name` when it may be replaced; nothing, with the
// reason on standard error, when not.
std::optional<target> replaceable(std::string_view dos_name)
{
    auto path = host_path(dos_name);
    if (!path) return std::nullopt;
    target found;
    std::size_t slash = path->rfind('/');
    found.where.directory = slash == std::string::npos ? "" : path->substr(0, slash + 1);
    found.where.entry = slash == std::string::npos ? *path : path->substr(slash + 1);
    struct stat info;
    if (::lstat(path->c_str(), &info) != 0) {
        if (errno == ENOENT) return found;
        hint_open_refused(dos_name, refusal_reason(errno));
        return std::nullopt;
    }
    // A link is replaced itself: the file it points to is not ours to write.
    if (S_ISLNK(info.st_mode)) return found;
    if (S_ISDIR(info.st_mode)) {
        hint_open_refused(dos_name, refusal_reason(EISDIR));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        hint_open_refused(dos_name, not_a_regular_file);
        return std::nullopt;
    }
    // A file this user may not write is kept, as writing over it in place
    // was refused.
    if (::faccessat(AT_FDCWD, path->c_str(), W_OK, AT_EACCESS) != 0) {
        hint_open_refused(dos_name, refusal_reason(errno));
        return std::nullopt;
    }
    found.regular = true;
    found.bits = info.st_mode & 0777;
    return found;
}

// Creates the new file beside the target under the first free name (in
// any case, as DOS has one file there); -1 with errno when it cannot.
int create_beside(const target& to, place& made)
{
    for (int attempt = 0; attempt < system_file::most_replacement_names; ++attempt) {
        made = beside(to.where, system_file::replacement_name(to.where.entry, attempt));
        if (taken_ignoring_case(made)) continue;
        int fd;
        do fd = ::open(made.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

bool can_replace(std::string_view dos_name)
{
    std::optional<target> to = replaceable(dos_name);
    if (!to) return false;
    interruptions_held held;
    place made;
    int fd = create_beside(*to, made);
    if (fd < 0) {
        hint_open_refused(dos_name, refusal_reason(errno));
        return false;
    }
    ::close(fd);
    ::unlink(made.path().c_str());
    return true;
}

whole_result replace_whole(std::string_view dos_name, std::string_view bytes)
{
    std::optional<target> to = replaceable(dos_name);
    if (!to) return whole_result::not_created;
    // From the new file's making to its rename a stop waits, so the new
    // file never stays beside the old one.
    interruptions_held held;
    place made;
    int fd = create_beside(*to, made);
    if (fd < 0) {
        hint_open_refused(dos_name, refusal_reason(errno));
        return whole_result::not_created;
    }
    file fresh = system_access::adopt(fd);
    // The file keeps the permission bits it had, as it kept them when it was
    // emptied and written over.  A file system without them keeps its own.
    if (to->regular) (void)::fchmod(fd, to->bits);
    // 1. The whole new file on the disk before it takes the name.
    bool written = fresh.write(bytes.data(), bytes.size()) && fresh.flush_to_disk();
    written = fresh.close() && written;
    // 2. One rename puts it in the old one's place.
    if (written && ::rename(made.path().c_str(), to->where.path().c_str()) == 0) return whole_result::done;
    ::unlink(made.path().c_str());
    return whole_result::not_written;
}

}  // namespace platform
