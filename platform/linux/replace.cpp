// The rewrite's copy and swap on Linux: an unnamed file in the GIF's
// directory (O_TMPFILE), named only for the swap, and one exchange of the
// two names (RENAME_EXCHANGE), so that the GIF's name is never empty.
#include "../internal.h"
#include "../replacement.h"
#include "listing.h"
#include "shared.h"
#include "signals.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace platform {

namespace {

int as_fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Which file `entry` of the directory holds now, a link not followed.
std::optional<file_identity> identity_at(int directory, const std::string& entry)
{
    struct stat info;
    if (::fstatat(directory, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return file_identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// A directory that takes new names but lets none go (chattr +a or +i)
// would keep the named copy for ever: it is refused before the naming.
bool keeps_every_name(int directory)
{
    int flags = 0;
    if (::ioctl(directory, FS_IOC_GETFLAGS, &flags) != 0) return false;
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// Renames within the directory, never replacing; a file system without
// the no-replace rename refuses an existing name by a hard link instead.
int move_at(int directory, const std::string& from, const std::string& to)
{
    if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) return -1;
    if (::unlinkat(directory, from.c_str(), 0) != 0) {
        int saved = errno;
        ::unlinkat(directory, to.c_str(), 0);
        errno = saved;
        return -1;
    }
    return 0;
}

// The extended attributes of an open file, names and values; nothing where
// the file system has none.
struct attribute {
    std::string name;
    std::string value;
};

bool attributes_of(int fd, std::vector<attribute>& out)
{
    out.clear();
    std::string names;
    for (;;) {
        ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        names.resize(static_cast<std::size_t>(size));
        size = ::flistxattr(fd, names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<std::size_t>(size));
            break;
        }
        if (errno != ERANGE) return false;
    }
    for (std::size_t at = 0; at < names.size();) {
        std::string name(names.c_str() + at);
        at += name.size() + 1;
        if (name.empty()) continue;
        attribute one{name, {}};
        for (;;) {
            ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
            if (size < 0) return false;
            one.value.resize(static_cast<std::size_t>(size));
            size = ::fgetxattr(fd, name.c_str(), one.value.data(), one.value.size());
            if (size >= 0) {
                one.value.resize(static_cast<std::size_t>(size));
                break;
            }
            if (errno != ERANGE) return false;
        }
        out.push_back(std::move(one));
    }
    return true;
}

const attribute* find(const std::vector<attribute>& list, const std::string& name)
{
    for (const attribute& one : list)
        if (one.name == name) return &one;
    return nullptr;
}

constexpr const char* access_acl = "system.posix_acl_access";

// Names a file open by descriptor in the directory: through /proc, which
// needs no privilege, or by the descriptor itself where /proc is missing.
int link_open_file(int fd, int directory, const std::string& entry)
{
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), directory, entry.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", directory, entry.c_str(), AT_EMPTY_PATH);
}

}  // namespace

replacement::replacement(const place& original, namer name_for) : original_(original), name_for_(std::move(name_for))
{
}

replacement::~replacement()
{
    // The stop handler first: once it lets go, nothing removes a name
    // that another run's fresh copy may take.
    if (armed_) remove_if_interrupted(std::nullopt);
    take_back();
    if (directory_ >= 0) ::close(as_fd(directory_));
}

void replacement::take_back()
{
    if (named_ && directory_ >= 0 && copy_identity_ && identity_at(as_fd(directory_), copy_entry_) == copy_identity_ &&
        ::unlinkat(as_fd(directory_), copy_entry_.c_str(), 0) == 0)
        listing::note_removed(original_.directory, copy_entry_);
    named_ = false;
}

file replacement::create()
{
    const std::string directory = original_.directory.empty() ? "." : original_.directory;
    int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        note_failure(errno);
        return file();
    }
    directory_ = dir;
    // A directory that takes new names but lets none go (chattr +a or +i)
    // would keep the copy's name for ever: nothing is written there.
    if (keeps_every_name(dir)) {
        note_failure("the directory is append-only or immutable");
        return file();
    }
    // Only this run may read the copy until it is the GIF and has the
    // GIF's own rights: the picture may be private.
    int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat info;
        if (::fstat(fd, &info) == 0)
            copy_identity_ = file_identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
        return system_access::adopt(fd);
    }
    // A file system without unnamed files gets a named copy, made so that
    // it can never take over another run's file, and removed by a stop.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        note_failure(errno);
        return file();
    }
    for (;;) {
        copy_entry_ = name_for_(purpose::copy);
        if (copy_entry_.empty()) {
            note_failure("every temporary name is taken");
            return file();
        }
        interruptions_held held;
        fd = ::openat(dir, copy_entry_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            note_failure(errno);
            return file();
        }
        struct stat info;
        if (::fstat(fd, &info) == 0)
            copy_identity_ = file_identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
        named_ = armed_ = true;
        listing::note_added(original_.directory, copy_entry_);
        remove_if_interrupted(place{original_.directory, copy_entry_});
        return system_access::adopt(fd);
    }
}

replace_result replacement::give_access(file& copy, const file& original)
{
    // Owner and group first (a change of owner clears the set-ID bits),
    // then the bits, then the ACL, which sets the group bits itself.
    if (!copy.copy_owner_from(original)) return replace_result::owner_not_given;
    (void)copy.copy_permissions_from(original);
    std::intptr_t copy_handle = system_access::handle(copy), original_handle = system_access::handle(original);
    std::vector<attribute> theirs, mine;
    if (!attributes_of(as_fd(original_handle), theirs) || !attributes_of(as_fd(copy_handle), mine))
        return replace_result::access_not_given;
    for (const attribute& one : theirs) {
        const attribute* have = find(mine, one.name);
        if (have && have->value == one.value) continue;
        if (::fsetxattr(as_fd(copy_handle), one.name.c_str(), one.value.data(), one.value.size(), 0) != 0)
            return replace_result::access_not_given;
    }
    // What the directory's default ACL gave the new file and the original
    // does not have must not open it wider.
    for (const attribute& one : mine) {
        if (find(theirs, one.name)) continue;
        if (::fremovexattr(as_fd(copy_handle), one.name.c_str()) != 0 && one.name == access_acl)
            return replace_result::access_not_given;
    }
    return replace_result::done;
}

replace_result replacement::commit(file& copy, file& original, const std::function<bool()>& unchanged)
{
    int dir = as_fd(directory_);
    // From here to the flush of the directory no signal ends the run: a
    // name given is always taken back or becomes the GIF's.
    signals_held held;

    // 1. The last checks, the dearest first; only the naming and the
    //    exchange itself come between them and the swap, and what the
    //    exchange puts aside is checked again behind it.
    if (!unchanged()) {
        take_back();
        return replace_result::changed;
    }

    // 2. The copy gets a name for the swap, the first free one.
    if (!named_) {
        for (;;) {
            copy_entry_ = name_for_(purpose::copy);
            if (copy_entry_.empty()) return replace_result::not_named;
            if (link_open_file(as_fd(system_access::handle(copy)), dir, copy_entry_) == 0) {
                listing::note_added(original_.directory, copy_entry_);
                break;
            }
            if (errno != EEXIST) {
                note_failure(errno);
                return replace_result::not_named;
            }
        }
        named_ = true;
    }
    if (!copy.close()) {
        take_back();
        return replace_result::not_closed;
    }

    // 3. One exchange: the GIF's name holds the new GIF, the copy's name
    //    the old one.  A system without it takes the two renames.
    if (::renameat2(dir, copy_entry_.c_str(), dir, original_.entry.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == EINVAL || errno == ENOSYS) return put_in_by_renames(original);
        note_failure(errno);
        take_back();
        return replace_result::not_put_aside;
    }

    // 4. What went aside must be the GIF this run read, with no writer
    //    since: a file another program put there, or wrote, goes back.
    if (identity_at(dir, copy_entry_) != original.identity() || original.writers_seen()) {
        if (::renameat2(dir, copy_entry_.c_str(), dir, original_.entry.c_str(), RENAME_EXCHANGE) != 0) {
            // Both stay for the operator: the other program's file is
            // under the copy's name, which nothing removes now.
            named_ = false;
        }
        take_back();
        return replace_result::changed;
    }
    named_ = false;
    if (armed_) remove_if_interrupted(std::nullopt);
    armed_ = false;

    // 5. The old GIF goes, and the directory reaches the disk: a power cut
    //    from here on keeps the new GIF.
    if (::unlinkat(dir, copy_entry_.c_str(), 0) == 0) listing::note_removed(original_.directory, copy_entry_);
    if (flush_directory_ && ::fsync(dir) != 0) return replace_result::not_durable;
    return replace_result::done;
}

// Where the system cannot exchange two names: the GIF aside, the copy in,
// with nothing between the renames that reads the directory, under the
// directory's rename lock, which a run that misses its GIF waits for.
replace_result replacement::put_in_by_renames(file& original)
{
    int dir = as_fd(directory_);
    rename_lock renaming(original_, true);
    for (;;) {
        aside_entry_ = name_for_(purpose::aside);
        if (aside_entry_.empty()) {
            take_back();
            return replace_result::not_put_aside;
        }
        if (move_at(dir, original_.entry, aside_entry_) == 0) {
            listing::note_removed(original_.directory, original_.entry);
            listing::note_added(original_.directory, aside_entry_);
            break;
        }
        if (errno != EEXIST) {
            note_failure(errno);
            take_back();
            return replace_result::not_put_aside;
        }
    }
    // The old GIF back to exactly the name it had, where the swap stops.
    auto put_back = [&] {
        if (move_at(dir, aside_entry_, original_.entry) != 0) return false;
        listing::note_removed(original_.directory, aside_entry_);
        listing::note_added(original_.directory, original_.entry);
        return true;
    };
    if (identity_at(dir, aside_entry_) != original.identity() || original.writers_seen()) {
        (void)put_back();
        take_back();
        return replace_result::changed;
    }
    if (move_at(dir, copy_entry_, original_.entry) != 0) {
        int saved = errno;
        // Where even the way back fails, both files stay for the operator.
        if (!put_back()) named_ = false;
        note_failure(saved);
        take_back();
        return replace_result::not_put_in;
    }
    listing::note_removed(original_.directory, copy_entry_);
    listing::note_added(original_.directory, original_.entry);
    named_ = false;
    if (armed_) remove_if_interrupted(std::nullopt);
    armed_ = false;
    if (::unlinkat(dir, aside_entry_.c_str(), 0) == 0) listing::note_removed(original_.directory, aside_entry_);
    if (flush_directory_ && ::fsync(dir) != 0) return replace_result::not_durable;
    return replace_result::done;
}

bool flush_directory(const place& where)
{
    int dir = ::open(where.directory.empty() ? "." : where.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    bool flushed = ::fsync(dir) == 0;
    ::close(dir);
    return flushed;
}

}  // namespace platform
