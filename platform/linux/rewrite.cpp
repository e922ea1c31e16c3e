// The rewrite on Linux: the copy made unnamed in the file's directory
// (O_TMPFILE), named only for the swap, and one exchange of the two names
// (RENAME_EXCHANGE), so that the file's name is never empty.  Where the
// file system lacks either, a copy made exclusively under its name and one
// rename over the file, which replaces it atomically.
#include "../internal.h"
#include "platform/rewrite.h"
#include "listing.h"
#include "shared.h"
#include "signals.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr int lock_retry_milliseconds = 10;

std::optional<file_identity> identity_of_stat(const struct stat& info)
{
    return file_identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Which file `entry` of the directory holds now, a link not followed.
std::optional<file_identity> identity_at(int directory, const std::string& entry)
{
    struct stat info;
    if (::fstatat(directory, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identity_of_stat(info);
}

std::optional<file_identity> identity_of_fd(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return identity_of_stat(info);
}

// A directory that takes new names but lets none go (chattr +a or +i)
// would keep a named copy for ever: nothing is written there.
bool keeps_every_name(int directory)
{
    int flags = 0;
    if (::ioctl(directory, FS_IOC_GETFLAGS, &flags) != 0) return false;
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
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
        if (size == 0) return true;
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

// The one-run-at-a-time lock of a file being rewritten: a name in the
// system's abstract socket space made of the file's identity.  Only the
// kit's runs take it, so another program's flock or fcntl lock on the GIF
// (a download server reading it) never meets it, and it goes with the
// process however that ends.  Waited for as a record lock is; the socket,
// or -1 with `busy` set when another run held it past the wait.
int lock_for_rewrite(int fd, bool* busy, const std::function<void()>& before_waiting)
{
    *busy = false;
    struct stat info;
    if (::fstat(fd, &info) != 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    int size = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "gif-note-kit/rewrite/%llu/%llu",
                             static_cast<unsigned long long>(info.st_dev),
                             static_cast<unsigned long long>(info.st_ino));
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(size));
    int lock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (lock < 0) return -1;
    bounded_wait wait;
    bool told = false;
    for (;;) {
        if (::bind(lock, reinterpret_cast<const sockaddr*>(&address), length) == 0) return lock;
        if (errno != EADDRINUSE) break;
        if (!told && before_waiting) {
            told = true;
            before_waiting();
            continue;
        }
        if (!wait.pause(lock_retry_milliseconds)) break;
    }
    *busy = errno == EADDRINUSE;
    ::close(lock);
    return -1;
}

// Asks the system to tell of every later open of the file for writing (a
// read lease): false where it cannot (another program has it open for
// writing, the file system keeps none, this user may not take one).  The
// break comes as SIGIO, whose handler lets the lease go at once.
bool watch_for_writers(int fd)
{
    return listen_for_lease_breaks() && ::fcntl(fd, F_SETSIG, SIGIO) == 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
}

bool writers_seen(int fd) { return ::fcntl(fd, F_GETLEASE) != F_RDLCK; }

// What a write to the file moves: its length and its time of last
// modification.  The change time is left out: a new hard link, a rename
// (the run's own exchange among them), a mode or an access time move it
// with every byte as it was, and a FUSE mount may give a cached one.
struct write_stamp {
    std::int64_t length = -1;
    std::int64_t modified = 0;
    bool whole_seconds = false;   // a file system that may keep no finer time
    bool operator==(const write_stamp& other) const
    {
        return length == other.length && modified == other.modified;
    }
};

std::optional<write_stamp> stamp_of(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0) return std::nullopt;
    constexpr std::int64_t billion = 1000000000;
    return write_stamp{static_cast<std::int64_t>(info.st_size),
                       static_cast<std::int64_t>(info.st_mtim.tv_sec) * billion + info.st_mtim.tv_nsec,
                       info.st_mtim.tv_nsec == 0};
}

// Whether a write within the stamp's own second could have left it as it
// is: on a file system of whole seconds, a stamp of this second or the last.
bool stamp_may_hide_a_write(const write_stamp& stamp)
{
    if (!stamp.whole_seconds) return false;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::int64_t billion = 1000000000;
    return static_cast<std::int64_t>(now.tv_sec) * billion - stamp.modified <= 2 * billion;
}

// Copies the inode flags a user may set that belong to the picture (no
// dump, no access time, synchronous writes, compression); false where the
// copy cannot take one the file has.
bool copy_inode_flags(int from, int to)
{
    constexpr int carried = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL;
    int theirs = 0, mine = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &theirs) != 0) return true;
    if ((theirs & carried) == 0) return true;
    if (::ioctl(to, FS_IOC_GETFLAGS, &mine) != 0) return false;
    int wanted = (mine & ~carried) | (theirs & carried);
    return wanted == mine || ::ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0;
}

std::string reason_of(int error) { return refusal_reason(error); }

// The mode a new file gets in this process: 0666 less the umask.
mode_t new_file_bits()
{
    mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

// Opens a directory to work in; one this user may write and search but
// not read (mode 0733) is opened for its names only, as mv works there.
int open_directory(const std::string& directory, bool* names_only)
{
    const char* path = directory.empty() ? "." : directory.c_str();
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *names_only = false;
    if (fd >= 0 || errno != EACCES) return fd;
    *names_only = true;
    return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Puts the directory's names on the disk: its own flush, or where the
// directory could be opened for its names only, the flush of its whole
// file system, reached through `entry`, a file there.
bool flush_names(int directory, bool names_only, const std::string& entry)
{
    if (!names_only) return ::fsync(directory) == 0;
    int any = ::openat(directory, entry.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (any < 0) return false;
    bool flushed = ::syncfs(any) == 0;
    int error = errno;
    ::close(any);
    errno = error;
    return flushed;
}

// The same flush as a failure value: none when the names are on the disk.
rewrite_failure flushed_names(int directory, bool names_only, const std::string& entry)
{
    if (flush_names(directory, names_only, entry)) return {};
    return {rewrite_step::not_durable, reason_of(errno)};
}

}  // namespace

// A picture this small may wait for a batch's group, its bytes kept count
// of as it is read.
constexpr std::int64_t waiting_most_bytes = 16384;

struct rewrite::state {
    bool whole = false;                      // a small file replaced whole
    int directory = -1;
    int lock = -1;                           // the one-run-at-a-time lock
    bool names_only = false;                 // the directory may be searched and written, not read
    std::optional<file_identity> copy_identity;
    std::optional<file_identity> file_identity_read;
    std::optional<write_stamp> stamp;
    struct timespec opened_at {};            // when the run opened the file
    std::string copy_entry;                  // the copy's name, once it has one
    unsigned counter = 0;                    // the next name's number
    bool named = false;                      // the copy's name holds the copy
    bool removing_on_stop = false;           // a stop removes the named copy
    bool leased = false;
    bool exists = false;                     // whole: a file is there to replace
    mode_t bits = 0;                         // whole: the mode the new file gets
    bool pending = false;                    // swapped; the directory's flush is the caller's
    bool exchanged = false;                  // the copy's name took the old file
    bool later = false;                      // the directory's flushes are the caller's
    bool removal_unflushed = false;          // the old file's removal awaits the second flush
    bool copy_on_disk = false;               // the group's flush took the copy to the disk
    std::string dos_name;                    // the file's name as the program gave it
    std::optional<place> link;               // the name's own place, where it is a link
    std::unique_ptr<interruptions_held> held_until_finish;

    ~state()
    {
        if (directory >= 0) ::close(directory);
        if (lock >= 0) ::close(lock);
    }

    // The next name to try, or empty when every one has been.
    std::string next_name(const std::string& stem, const std::string& whole_entry)
    {
        return next_copy_name(whole, counter, stem, whole_entry);
    }

    // Told after each read of the file while a lease is held: a break of
    // the lease, or a stop, is answered here, within one piece of the read.
    // What was read so far came while no writer could open the file, so a
    // digest of it, taken from the file now, is a digest of what was read;
    // then the lease goes, the writer goes on, and the bytes decide at the
    // swap.  Once the whole file is read, the handler lets a broken lease
    // go at once, and the file's stamp decides where it can (stamp_tells).
    int leased_fd = -1;
    input_stream* reading = nullptr;
    static void on_read(void* context, std::int64_t at, bool at_end)
    {
        auto& s = *static_cast<state*>(context);
        if (!s.leased || s.leased_fd < 0 || lease_let_go()) return;
        bool stop = stop_waiting();
        if (writers_seen(s.leased_fd) || stop) {
            s.give_up_lease(at);
            if (stop) stop_now();
            return;
        }
        if (at_end) note_lease(s.leased_fd, false);
    }
    void give_up_lease(std::int64_t read_so_far)
    {
        byte_digest so_far;
        const std::size_t piece = input_stream::buffer_size;
        auto buffer = std::make_unique_for_overwrite<char[]>(piece);
        bool complete = true;
        while (so_far.length() < read_so_far) {
            auto want = static_cast<std::size_t>(std::min<std::int64_t>(read_so_far - so_far.length(), piece));
            ssize_t got = ::pread(leased_fd, buffer.get(), want, so_far.length());
            if (got <= 0) {
                complete = false;
                break;
            }
            so_far.add(buffer.get(), static_cast<std::size_t>(got));
        }
        ::fcntl(leased_fd, F_SETLEASE, F_UNLCK);
        note_lease(-1, false);
        leased_fd = -1;
        // A file that could not be read again keeps the lease's verdict:
        // broken, a change.
        if (!complete) return;
        leased = false;
        system_access::digest_from(*reading, so_far);
    }

    // Whether the file's stamp alone tells a write since the open: a file
    // system of fine times, and a file last written well before the run,
    // so that a write now moves its time of last modification.
    bool stamp_tells(const write_stamp& now) const
    {
        constexpr std::int64_t billion = 1000000000;
        return !now.whole_seconds &&
               now.modified + billion < static_cast<std::int64_t>(opened_at.tv_sec) * billion + opened_at.tv_nsec;
    }

    // Removes the named copy, where its name still holds it.
    void remove_copy(const place& where)
    {
        if (named && directory >= 0 && copy_identity && identity_at(directory, copy_entry) == copy_identity &&
            ::unlinkat(directory, copy_entry.c_str(), 0) == 0)
            listing::note_removed(where.directory, copy_entry);
        named = false;
    }

    void stop_removing()
    {
        if (removing_on_stop) remove_if_interrupted(std::nullopt);
        removing_on_stop = false;
    }
};

rewrite::rewrite(std::string stem) : stem_(std::move(stem)), state_(std::make_unique<state>()) {}

rewrite::~rewrite()
{
    // A swap whose directory flush never came is undone: the name then
    // holds the old file, as a failed run promises.
    if (state_->pending) (void)finish({rewrite_step::not_durable, "the run ended before its directory was flushed"});
    // The stop handler first: once it lets go, nothing removes a name
    // that another run's fresh copy may take.
    state_->stop_removing();
    if (output_.is_open()) (void)output_.close();
    state_->remove_copy(where_);
    // The file last: its lock keeps other runs out until the copy is gone.
    if (state_->leased_fd >= 0) note_lease(-1, false);
    (void)input_.close();
    // A batch's stop waits until its lines are out, which is when the
    // program lets its finished rewrites go.
    state_->held_until_finish.reset();
}

bool rewrite::is_copy(const input_stream& reading) const
{
    const file& other = system_access::file_of(reading);
    std::optional<file_identity> theirs = other.identity();
    return theirs && theirs == state_->copy_identity;
}

rewrite_failure rewrite::open(std::string_view dos_name, const std::function<void()>& before_waiting)
{
    // A run that waited for the lock may find the name holding the file the
    // other run swapped in: that one is read instead, so neither change is
    // lost.  Each new file there is one more run finished; a name that keeps
    // changing past any number of waiting runs is left alone.
    constexpr int most_attempts = 100;
    bounded_wait looking;
    for (int attempt = 1, misses = 0;; ++attempt) {
        rewrite_failure missed;
        std::optional<found_for_rewrite> got = open_for_rewrite(
            dos_name, looking, misses, [](const place& where) { rename_lock swap_done(where, false); }, missed);
        if (!got) return missed;
        const place* found = &got->where;
        file& opened = got->opened;
        int fd = static_cast<int>(system_access::handle(opened));
        // Without the lock (no sockets to be had) the checks of the name
        // below and before the swap still keep another run's change.
        if (state_->lock >= 0) ::close(state_->lock);
        bool busy = false;
        state_->lock = lock_for_rewrite(fd, &busy, before_waiting);
        if (busy) return {rewrite_step::busy};
        bool here;
        {
            // Not in the middle of another run's renames, whose own link
            // and unlink change the new file's stamp.
            rename_lock swap_done(*found, false);
            here = opened.is_at(*found);
            if (here) {
                state_->stamp = stamp_of(fd);
                ::clock_gettime(CLOCK_REALTIME, &state_->opened_at);
            }
        }
        if (here) {
            where_ = *found;
            state_->dos_name = dos_name;
            // Twins are looked for where the name is too, when it is a link
            // to a file elsewhere.
            if (auto path = host_path(dos_name, name_use::replace); path && *path != found->path()) {
                std::size_t slash = path->rfind('/');
                state_->link = slash == std::string::npos ? place{"", *path}
                                                          : place{path->substr(0, slash + 1), path->substr(slash + 1)};
            }
            state_->file_identity_read = identity_of_fd(fd);
            state_->leased = watch_for_writers(fd);
            // A rewrite reads as it writes, a large piece at a time, and
            // writes the image data from this buffer (pass_through, streams.h).
            const std::int64_t opened_length = state_->stamp ? state_->stamp->length : -1;
            input_ = input_stream(std::move(opened), output_stream::large_buffer_for(opened_length));
            // Without a lease only the bytes can tell another program's
            // change from none; with one, a break is answered as it is read.
            // A small file's bytes are kept count of either way: its swap
            // may wait for a batch's group, without the lease (wait_for_group).
            if (!state_->leased || opened_length <= waiting_most_bytes) input_.keep_digest();
            if (state_->leased) {
                state_->leased_fd = fd;
                state_->reading = &input_;
                note_lease(fd, true);
                system_access::watch_reads(input_, &state::on_read, state_.get());
            }
            return {};
        }
        if (attempt == most_attempts) return {rewrite_step::replaced};
    }
}

rewrite_failure rewrite::open_whole(std::string_view dos_name)
{
    state_->whole = true;
    state_->dos_name = dos_name;
    hints met;
    // Refused before any copy is made: what the name met, then why.
    auto refused = [&](std::string reason, std::string said) {
        rewrite_failure failure{rewrite_step::not_opened, std::move(reason)};
        failure.met = std::move(met);
        if (!said.empty()) hint_open_refused(failure.met, dos_name, said);
        return failure;
    };
    auto path = host_path(dos_name, name_use::change, &met);
    if (!path) return refused({}, {});
    std::size_t slash = path->rfind('/');
    where_.directory = slash == std::string::npos ? "" : path->substr(0, slash + 1);
    where_.entry = slash == std::string::npos ? *path : path->substr(slash + 1);
    state_->bits = new_file_bits();
    struct stat info;
    if (::lstat(path->c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT) return refused(reason_of(error), refusal_reason(error));
    } else if (S_ISDIR(info.st_mode)) {
        return refused(reason_of(EISDIR), refusal_reason(EISDIR));
    } else if (!S_ISLNK(info.st_mode) && !S_ISREG(info.st_mode)) {
        // A link is replaced itself: the file it points to is not ours to write.
        return refused(not_a_regular_file, not_a_regular_file);
    } else {
        state_->exists = true;
        if (S_ISREG(info.st_mode)) {
            // A file this user may not write is kept, as writing over it in
            // place was refused.
            if (::faccessat(AT_FDCWD, path->c_str(), W_OK, AT_EACCESS) != 0) {
                const int error = errno;
                return refused(reason_of(error), refusal_reason(error));
            }
            state_->bits = info.st_mode & 0777;
        }
    }
    // The store's first step, taken now, so that what passes here can be
    // stored and what fails leaves nothing behind.
    rewrite_failure made = create_copy();
    if (made) return made;
    // In a sticky directory only the file's owner, the directory's and
    // root may replace it: the rename would be refused at the end.
    struct stat directory;
    uid_t me = ::geteuid();
    if (state_->exists && ::fstat(state_->directory, &directory) == 0 && (directory.st_mode & S_ISVTX) && me != 0 &&
        info.st_uid != me && directory.st_uid != me)
        return {rewrite_step::not_created, "another user's file is there, and only its owner may replace it"};
    return {};
}

rewrite_failure rewrite::create_copy()
{
    int dir = open_directory(where_.directory, &state_->names_only);
    if (dir < 0) return {rewrite_step::not_created, reason_of(errno)};
    state_->directory = dir;
    // A directory that takes new names but lets none go (chattr +a or +i)
    // would keep the copy's name for ever: nothing is written there.
    if (keeps_every_name(dir)) return {rewrite_step::not_created, "the directory is append-only or immutable"};
    // Only this run may read the copy until it has the file's own rights:
    // the picture may be private.
    int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return {rewrite_step::not_created, reason_of(errno)};
    // A file system without unnamed files gets a named copy, made so that
    // it can never take over another run's file, and removed by a stop.
    while (fd < 0) {
        state_->copy_entry = state_->next_name(stem_, where_.entry);
        if (state_->copy_entry.empty()) return {rewrite_step::not_created, "every temporary name is taken"};
        if (state_->whole && taken_ignoring_case(beside(where_, state_->copy_entry))) continue;
        interruptions_held held;
        fd = ::openat(dir, state_->copy_entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return {rewrite_step::not_created, reason_of(errno), state_->copy_entry};
        state_->named = state_->removing_on_stop = true;
        listing::note_added(where_.directory, state_->copy_entry);
        remove_if_interrupted(beside(where_, state_->copy_entry));
    }
    state_->copy_identity = identity_of_fd(fd);
    file copy = system_access::adopt(fd);
    // A large GIF's copy goes to the disk as it is written.
    if (!state_->whole) system_access::write_behind(copy);
    output_.open(std::move(copy), output_stream::mode::binary,
                 state_->whole ? output_stream::buffer_size
                               : output_stream::large_buffer_for(state_->stamp ? state_->stamp->length : -1));
    return {};
}

std::string rewrite::copy_failure_reason() const
{
    return output_.is_open() || output_.failed() ? output_.failure_reason() : std::string();
}

namespace {

// Whether the copy, given the file's owner where it can be, and the group
// where this user may give it, would let anyone reach the picture who could
// not before: the group's bits then apply to another group, and the
// others' to the old group's members.
bool widens_access(const struct stat& theirs, const struct stat& mine)
{
    if (mine.st_gid == theirs.st_gid) return false;
    mode_t group = (theirs.st_mode >> 3) & 07, others = theirs.st_mode & 07;
    return group != others;
}

}  // namespace

// Owner and group first (a change of owner clears the set-ID bits), then
// the bits, then the attributes, the access ACL among them, which sets the
// group bits itself.  What cannot go with the picture fails the run before
// the swap rather than leave the copy more open than the file.
static rewrite_failure give_access(int copy, int original, bool* owner_changed)
{
    struct stat theirs, mine;
    if (::fstat(original, &theirs) != 0 || ::fstat(copy, &mine) != 0)
        return {rewrite_step::access_not_given, reason_of(errno)};
    *owner_changed = false;
    if (mine.st_uid != theirs.st_uid || mine.st_gid != theirs.st_gid) {
        if (::fchown(copy, theirs.st_uid, theirs.st_gid) != 0) {
            int error = errno;
            if (::geteuid() == 0) return {rewrite_step::owner_not_given, reason_of(error)};
            // A user may still give the file the group, where they belong
            // to it; without the right to give files away, the file is the
            // user's own, as any file they write is.
            if (mine.st_gid != theirs.st_gid && ::fchown(copy, static_cast<uid_t>(-1), theirs.st_gid) == 0)
                mine.st_gid = theirs.st_gid;
            if (widens_access(theirs, mine))
                return {rewrite_step::access_not_given,
                        "its group cannot be kept, and the group's rights differ from everyone else's"};
            *owner_changed = mine.st_uid != theirs.st_uid;
        } else {
            mine.st_uid = theirs.st_uid;
            mine.st_gid = theirs.st_gid;
        }
    }
    mode_t bits = theirs.st_mode & 07777;
    // Set-user and set-group bits belong to their owner: a file that could
    // not be given the owner or group does not get them.
    if (mine.st_uid != theirs.st_uid) bits &= ~static_cast<mode_t>(S_ISUID);
    if (mine.st_gid != theirs.st_gid) bits &= ~static_cast<mode_t>(S_ISGID);
    if (::fchmod(copy, bits) != 0) {
        int error = errno;
        // A file system whose modes are fixed (a FAT mount) keeps its own,
        // and has given the copy the same.
        struct stat now;
        if (::fstat(copy, &now) != 0 || (now.st_mode & 07777) != bits)
            return {rewrite_step::access_not_given, reason_of(error)};
    }
    std::vector<attribute> wanted, have;
    if (!attributes_of(original, wanted) || !attributes_of(copy, have))
        return {rewrite_step::access_not_given, reason_of(errno)};
    for (const attribute& one : wanted) {
        const attribute* had = find(have, one.name);
        if (had && had->value == one.value) continue;
        if (::fsetxattr(copy, one.name.c_str(), one.value.data(), one.value.size(), 0) != 0)
            return {rewrite_step::access_not_given, reason_of(errno)};
    }
    // What the directory's default ACL gave the new file and the file does
    // not have must not open it wider.
    for (const attribute& one : have) {
        if (find(wanted, one.name)) continue;
        if (::fremovexattr(copy, one.name.c_str()) != 0 && one.name == access_acl)
            return {rewrite_step::access_not_given, reason_of(errno)};
    }
    if (!copy_inode_flags(original, copy)) return {rewrite_step::access_not_given, reason_of(errno)};
    return {};
}

rewrite_failure rewrite::commit(directory_flush flush)
{
    state& s = *state_;
    const bool later = flush == directory_flush::later && !s.whole;
    s.later = later;
    // The batch's hold is taken before this one, so that it keeps the mask
    // the program had; it lasts until the rewrite is let go, after its line.
    if (later) s.held_until_finish = std::make_unique<interruptions_held>();
    auto failed = [&](rewrite_failure failure) {
        s.held_until_finish.reset();
        return failure;
    };
    // Nothing to hold where the copy is gone already.
    if (!output_.is_open()) return failed({rewrite_step::not_closed, output_.failure_reason()});
    int copy = static_cast<int>(system_access::handle(system_access::file_of(output_)));
    int original = s.whole ? -1 : static_cast<int>(system_access::handle(system_access::file_of(input_)));

    // The file is read: from here a broken lease goes at once, and one
    // that broke since the last piece goes now, so that no writer waits for
    // the flush.
    if (s.leased_fd >= 0) {
        note_lease(s.leased_fd, false);
        if (writers_seen(s.leased_fd)) ::fcntl(s.leased_fd, F_SETLEASE, F_UNLCK);
    }
    // 1. The whole copy on the disk before it takes the name, so a power
    //    cut leaves one complete file there: flushed here, or with its
    //    group's copies already.
    if (!(s.copy_on_disk ? output_.flush() : output_.flush_to_disk()))
        return failed({rewrite_step::not_flushed, output_.failure_reason(), s.copy_entry});
    // 2. The board must be able to read the new file as it read the old
    //    one, and no one else.
    bool owner_changed = false;
    if (s.whole) {
        if (::fchmod(copy, s.bits) != 0) {
            int error = errno;
            struct stat now;
            if (::fstat(copy, &now) != 0 || (now.st_mode & 0777) != s.bits)
                return failed({rewrite_step::access_not_given, reason_of(error), s.copy_entry});
        }
    } else if (rewrite_failure refused = give_access(copy, original, &owner_changed)) {
        refused.copy_entry = s.copy_entry;
        return failed(refused);
    }
    owner_changed_ = owner_changed;

    // 3. The last look at the file: the stamp, then, where no lease tells
    //    of writers, the bytes read compared with the file's (the slow part,
    //    before any signal is held, so that Ctrl-C is not kept waiting).
    //    What a writer does from here on is seen behind the exchange.
    std::optional<write_stamp> looked;
    if (!s.whole) {
        looked = stamp_of(original);
        if (!looked) return failed({rewrite_step::changed});
        // A lease broken after the whole file was read (its reader no
        // longer answers) is a question the stamp answers where it can.
        bool same = s.leased ? looked == s.stamp && (!writers_seen(original) || s.stamp_tells(*looked))
                             : holds_bytes_of(system_access::file_of(input_), input_.digest());
        if (!same) return failed({rewrite_step::changed});
    }

    // From here to the flush of the directory no signal ends the run: a
    // name given is always taken back or becomes the file's.
    interruptions_held held;

    // One file of that name, where the name is and where its link leads,
    // still the file this run read.  A file another program put there is
    // not thrown away.
    if (!s.whole) {
        rewrite_failure twin{rewrite_step::ambiguous};
        if (has_case_twin(where_, s.dos_name, twin.met) || (s.link && has_case_twin(*s.link, s.dos_name, twin.met)))
            return failed(std::move(twin));
        if (!system_access::file_of(input_).is_at(where_) || stamp_of(original) != looked) return failed({rewrite_step::changed});
    }

    // 4. The copy gets a name for the swap, the first free one.
    while (!s.named) {
        s.copy_entry = s.next_name(stem_, where_.entry);
        if (s.copy_entry.empty()) return failed({rewrite_step::not_named, "every temporary name is taken"});
        if (s.whole && taken_ignoring_case(beside(where_, s.copy_entry))) continue;
        if (link_open_file(copy, s.directory, s.copy_entry) == 0) {
            listing::note_added(where_.directory, s.copy_entry);
            s.named = true;
        } else if (errno != EEXIST) {
            return failed({rewrite_step::not_named, reason_of(errno), s.copy_entry});
        }
    }
    if (!output_.close()) {
        std::string reason = output_.failure_reason();
        s.remove_copy(where_);
        return failed({rewrite_step::not_closed, reason, s.copy_entry});
    }

    // A write since the last look went to the file now aside: its stamp,
    // or the system's word of a writer, tells; where a stamp of whole
    // seconds cannot, the bytes are read once more.
    auto written_since = [&] {
        std::optional<write_stamp> now = stamp_of(original);
        if (!now || now != looked) return true;
        if (s.leased) return writers_seen(original) && !s.stamp_tells(*now);
        return stamp_may_hide_a_write(*now) && !holds_bytes_of(system_access::file_of(input_), input_.digest());
    };
    // 5. One exchange: the file's name holds the new file, the copy's name
    //    the old one.  A small file that is not there yet takes its name;
    //    a system without the exchange, one rename over the file.
    const char* copy_name = s.copy_entry.c_str();
    const char* file_name = where_.entry.c_str();
    bool exchanged = false;
    if (s.whole && !s.exists) {
        if (::renameat2(s.directory, copy_name, s.directory, file_name, RENAME_NOREPLACE) == 0) {
            s.named = false;
            listing::note_removed(where_.directory, s.copy_entry);
            listing::note_added(where_.directory, where_.entry);
        } else if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
            int error = errno;
            s.remove_copy(where_);
            return failed({rewrite_step::not_put_in, reason_of(error), s.copy_entry});
        }
    }
    if (s.named) {
        if (::renameat2(s.directory, copy_name, s.directory, file_name, RENAME_EXCHANGE) == 0) {
            exchanged = true;
        } else if (errno != EINVAL && errno != ENOSYS) {
            int error = errno;
            s.remove_copy(where_);
            return failed({rewrite_step::not_put_aside, reason_of(error), s.copy_entry});
        } else {
            // Atomic as the exchange, with nothing to check behind it: the
            // checks above ran under the directory's rename lock.
            rename_lock renaming(where_, true);
            if (!s.whole && (!system_access::file_of(input_).is_at(where_) || written_since())) {
                s.remove_copy(where_);
                return failed({rewrite_step::changed});
            }
            if (::renameat(s.directory, copy_name, s.directory, file_name) != 0) {
                int error = errno;
                s.remove_copy(where_);
                return failed({rewrite_step::not_put_in, reason_of(error), s.copy_entry});
            }
            s.named = false;
            listing::note_removed(where_.directory, s.copy_entry);
        }
    }
    s.stop_removing();

    // 6. What went aside must be the file this run read: a file another
    //    program put there goes back.
    auto exchange_back = [&]() {
        return ::renameat2(s.directory, copy_name, s.directory, file_name, RENAME_EXCHANGE) == 0;
    };
    if (exchanged && !s.whole &&
        (identity_at(s.directory, s.copy_entry) != s.file_identity_read || written_since())) {
        if (!exchange_back()) {
            // Both stay for the operator: the other program's file is
            // under the copy's name, which nothing removes now.
            s.named = false;
            return failed({rewrite_step::changed, reason_of(errno), s.copy_entry, {}, s.copy_entry});
        }
        s.remove_copy(where_);
        return failed({rewrite_step::changed});
    }
    // From here the copy's name holds the old file, if it was exchanged;
    // the old file's handle, its buffer and its lock are not needed.
    s.named = false;
    s.exchanged = exchanged;
    if (s.leased_fd >= 0) note_lease(-1, false);
    s.leased_fd = -1;
    (void)input_.close();
    s.pending = true;
    if (later) return {};
    return finish(flushed_names(s.directory, s.names_only, where_.entry));
}

rewrite_failure rewrite::finish(const rewrite_failure& flush_failure)
{
    state& s = *state_;
    if (!s.pending) return {};
    s.pending = false;
    interruptions_held held;
    // The copy's name holds the old file where the two were exchanged.
    bool aside = s.exchanged && (s.whole || identity_at(s.directory, s.copy_entry) == s.file_identity_read);
    if (flush_failure) {
        // 7. A swap the disk may not keep is undone, so that the name
        //    holds the old file, as the failure says.
        if (aside && ::renameat2(s.directory, s.copy_entry.c_str(), s.directory, where_.entry.c_str(),
                                 RENAME_EXCHANGE) == 0) {
            s.named = true;
            s.remove_copy(where_);
            (void)flush_names(s.directory, s.names_only, where_.entry);
            return {rewrite_step::not_durable, flush_failure.reason};
        }
        return {rewrite_step::not_durable, flush_failure.reason, {}, {}, aside ? s.copy_entry : std::string()};
    }
    // 8. The old file goes, and that reaches the disk too: nothing is left
    //    beside the new file after a power cut.
    if (aside) {
        if (::unlinkat(s.directory, s.copy_entry.c_str(), 0) == 0) {
            listing::note_removed(where_.directory, s.copy_entry);
            s.removal_unflushed = true;
            if (!s.later) removal_flushed(flushed_names(s.directory, s.names_only, where_.entry));
        } else {
            leftover_ = s.copy_entry;
            leftover_reason_ = reason_of(errno);
        }
    }
    return {};
}

void rewrite::removal_flushed(const rewrite_failure& flush_failure)
{
    state& s = *state_;
    if (!s.removal_unflushed) return;
    s.removal_unflushed = false;
    if (!flush_failure) return;
    leftover_ = s.copy_entry;
    leftover_reason_ = flush_failure.reason;
}

bool rewrite::can_wait() const
{
    // A named copy would need the stop handler, which holds one name; a
    // large picture's buffers would add up.
    const state& s = *state_;
    return !s.whole && !s.named && output_.is_open() && s.stamp && s.stamp->length <= waiting_most_bytes &&
           input_.keeps_digest();
}

void rewrite::wait_for_group()
{
    state& s = *state_;
    if (s.leased_fd >= 0) {
        ::fcntl(s.leased_fd, F_SETLEASE, F_UNLCK);
        note_lease(-1, false);
        s.leased_fd = -1;
    }
    // The digest kept of what was read decides, whatever came since.
    s.leased = false;
}

std::optional<file_identity> rewrite::identity() const { return state_->file_identity_read; }

std::vector<rewrite_failure> rewrite::flush_directories(std::span<rewrite* const> group)
{
    std::vector<rewrite_failure> results(group.size());
    std::vector<std::pair<std::pair<dev_t, ino_t>, rewrite_failure>> done;
    for (std::size_t i = 0; i < group.size(); ++i) {
        state& s = *group[i]->state_;
        if ((!s.pending && !s.removal_unflushed) || s.directory < 0) continue;
        struct stat info;
        if (::fstat(s.directory, &info) != 0) {
            results[i] = {rewrite_step::not_durable, reason_of(errno)};
            continue;
        }
        const std::pair<dev_t, ino_t> key{info.st_dev, info.st_ino};
        auto it = std::find_if(done.begin(), done.end(), [&](const auto& one) { return one.first == key; });
        if (it == done.end())
            it = done.insert(done.end(), {key, flushed_names(s.directory, s.names_only, group[i]->where_.entry)});
        results[i] = it->second;
    }
    return results;
}

void rewrite::flush_copies(std::span<rewrite* const> group)
{
    // The copies' bytes to the system first, then one flush of each file
    // system, through the directory there that the first of them opened,
    // before any of their copies was written: its flush then reports a
    // failed write of any of them.  Where it fails, or cannot be asked,
    // each copy is flushed on its own, which tells whose write failed.
    std::vector<std::pair<dev_t, bool>> flushed;
    for (rewrite* one : group)
        if (one->can_wait()) (void)one->output_.flush();
    for (rewrite* one : group) {
        state& s = *one->state_;
        struct stat info;
        if (!one->can_wait() || s.names_only || ::fstat(s.directory, &info) != 0) continue;
        auto it = std::find_if(flushed.begin(), flushed.end(), [&](const auto& done) { return done.first == info.st_dev; });
        if (it == flushed.end()) it = flushed.insert(flushed.end(), {info.st_dev, ::syncfs(s.directory) == 0});
        s.copy_on_disk = it->second;
    }
}

std::size_t rewrite::most_waiting()
{
    // Four descriptors a waiting rewrite (the file, its lock, the copy and
    // the directory), and room for the rest of the program.
    constexpr std::size_t most = 64, kept_free = 32, each = 4;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
    const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
    return allowed <= kept_free + each ? 1 : std::min(most, (allowed - kept_free) / each);
}


}  // namespace platform
