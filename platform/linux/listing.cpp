// Directory listings kept for a run.  Reading a directory is what a name
// matched ignoring case costs, and a board's file area holds thousands of
// entries: each directory is read once, and the listing kept.  A run that
// asks for it (many pictures in one command) has the system report every
// entry made, renamed or removed there by anyone (inotify, on a local file
// system); each reported name is looked up again, so the kept listing is
// the directory as it is now.  Without such reports (a single run, whose
// end they would slow by milliseconds; a network file system, which sees
// other machines' changes only when it reads), a look that must see the
// present state looks up each spelling of a name that has few on a local
// file system, and otherwise reads the directory again.
#include "listing.h"
#include "shared.h"
#include "platform/ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace platform::listing {

namespace {

// One directory's names, back to back, each ended by a NUL, and a table of
// where each begins, placed by a hash of its upper-cased spelling: a name
// is found among tens of thousands ignoring case in a few comparisons.
class names {
public:
    // `bytes` is about what the names take (a directory's size): space is
    // set aside once, not grown by copies of it.
    void clear(std::size_t bytes = 0)
    {
        text_.clear();
        text_.shrink_to_fit();
        text_.reserve(bytes);
        slots_.assign(16, empty);
        live_ = taken_ = removed_bytes_ = 0;
    }

    // Added as read from the directory: no two are the same.
    void add_read(std::string_view name) { text_.append(name).push_back('\0'); }

    // Places every name added by add_read.
    void index(std::size_t count)
    {
        std::size_t size = 16;
        while (size < count * 2 + 2) size *= 2;
        slots_.assign(size, empty);
        for (std::size_t at = 0; at < text_.size();) {
            std::string_view name = text_.c_str() + at;
            std::size_t slot = first_slot(name);
            while (slots_[slot] != empty) slot = next(slot);
            slots_[slot] = static_cast<std::uint32_t>(at) + first_offset;
            at += name.size() + 1;
        }
        live_ = taken_ = count;
    }

    void add(std::string_view name)
    {
        std::size_t slot = first_slot(name);
        std::size_t free = npos;
        for (;; slot = next(slot)) {
            std::uint32_t value = slots_[slot];
            if (value == empty) break;
            if (value == removed) {
                if (free == npos) free = slot;
                continue;
            }
            if (name_at(value) == name) return;
        }
        if (free == npos) {
            if ((taken_ + 1) * 2 > slots_.size()) {
                grow();
                add(name);
                return;
            }
            free = slot;
            ++taken_;
        }
        slots_[free] = static_cast<std::uint32_t>(text_.size()) + first_offset;
        text_.append(name).push_back('\0');
        ++live_;
    }

    void remove(std::string_view name)
    {
        for (std::size_t slot = first_slot(name);; slot = next(slot)) {
            std::uint32_t value = slots_[slot];
            if (value == empty) return;
            if (value != removed && name_at(value) == name) {
                slots_[slot] = removed;
                --live_;
                removed_bytes_ += name.size() + 1;
                // A long batch adds and removes its copy's name once a
                // picture: the space of removed names is taken back.
                if (removed_bytes_ > 4096 && removed_bytes_ > text_.size() / 2) grow();
                return;
            }
        }
    }

    void matching(std::string_view name, std::vector<std::string>& found) const
    {
        for (std::size_t slot = first_slot(name);; slot = next(slot)) {
            std::uint32_t value = slots_[slot];
            if (value == empty) break;
            if (value != removed && same_dos_name(name_at(value), name)) found.emplace_back(name_at(value));
        }
        std::sort(found.begin(), found.end());
    }

private:
    static constexpr std::uint32_t empty = 0;
    static constexpr std::uint32_t removed = 1;
    static constexpr std::uint32_t first_offset = 2;   // a slot's value is the offset plus this
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Names of ASCII alone are compared as they are; others by the key DOS
    // compares them by (host_names.cpp).
    static bool plain(std::string_view name)
    {
        for (char c : name)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    }
    static std::uint64_t hash(std::string_view name)
    {
        std::string key = plain(name) ? std::string() : dos_key(name);
        std::string_view folded = plain(name) ? name : std::string_view(key);
        std::uint64_t value = 14695981039346656037u;
        for (char c : folded) {
            value ^= dos_fold(static_cast<unsigned char>(c));
            value *= 1099511628211u;
        }
        return value;
    }

public:
    static bool same_dos_name(std::string_view a, std::string_view b)
    {
        if (plain(a) && plain(b)) return same_ignoring_ascii_case(a, b);
        return dos_key(a) == dos_key(b);
    }

private:
    std::size_t first_slot(std::string_view name) const { return hash(name) & (slots_.size() - 1); }
    std::size_t next(std::size_t slot) const { return (slot + 1) & (slots_.size() - 1); }
    std::string_view name_at(std::uint32_t value) const { return text_.c_str() + (value - first_offset); }

    // A table at most half full, and the text of removed names dropped.
    void grow()
    {
        std::string text;
        text.reserve(text_.size() - removed_bytes_);
        for (std::uint32_t value : slots_)
            if (value != empty && value != removed) text.append(name_at(value)).push_back('\0');
        rebuild(text, live_);
    }

    void rebuild(const std::string& text, std::size_t count)
    {
        std::size_t size = 16;
        while (size < count * 2 + 2) size *= 2;
        text_.clear();
        text_.reserve(text.size());
        slots_.assign(size, empty);
        live_ = taken_ = removed_bytes_ = 0;
        for (std::size_t at = 0; at < text.size();) {
            std::string_view name = text.c_str() + at;
            at += name.size() + 1;
            std::size_t slot = first_slot(name);
            while (slots_[slot] != empty) slot = next(slot);
            slots_[slot] = static_cast<std::uint32_t>(text_.size()) + first_offset;
            text_.append(name).push_back('\0');
            ++live_;
            ++taken_;
        }
    }

    std::string text_;
    std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(16, empty);
    std::size_t live_ = 0;
    std::size_t taken_ = 0;           // slots holding a name or a removed mark
    std::size_t removed_bytes_ = 0;   // text of removed names not yet dropped
};

struct kept {
    dev_t device = 0;
    ino_t inode = 0;
    int directory = -1;   // open, for looking up reported names
    int watch = -1;       // the system's reports of its changes, or -1
    bool stale = false;   // reports were lost: read it again
    std::uint64_t used = 0;
    names entries;
};

// A run that goes through many directories keeps only the last few, so
// its memory does not grow with the number of directories.
constexpr std::size_t most_kept = 8;

struct state {
    std::vector<std::unique_ptr<kept>> listings;
    int reports = -1;   // the inotify descriptor, once made
    bool reports_tried = false;
    bool reports_wanted = false;
    std::uint64_t clock = 0;
    // The listing of the current directory, once found: the run never
    // changes directory, so "" names it for good, and a followed one's
    // removal is reported.  Cleared whenever a listing is let go.
    kept* current = nullptr;
};

state& the_state()
{
    static state s;
    return s;
}

// File systems that report every change made to them, whoever makes it:
// those whose directories live on this machine's own disks or memory.
bool reports_every_change(int directory)
{
    struct statfs info;
    if (::fstatfs(directory, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:   // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC: return true;
    default: return false;
    }
}

void forget(kept& listing)
{
    state& s = the_state();
    if (listing.watch >= 0) ::inotify_rm_watch(s.reports, listing.watch);
    if (listing.directory >= 0) ::close(listing.directory);
    listing.watch = listing.directory = -1;
}

// Applies what the system reported since the last look: each name it
// reported is looked up, so the listing holds it exactly when it is there.
void take_reports()
{
    state& s = the_state();
    if (s.reports < 0) return;
    struct reported {
        kept* listing;
        std::string name;
    };
    std::vector<reported> names_to_check;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = ::read(s.reports, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (char* at = buffer; at < buffer + got;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                for (auto& listing : s.listings)
                    if (listing->watch >= 0) listing->stale = true;
                continue;
            }
            for (auto& listing : s.listings) {
                if (listing->watch != event->wd) continue;
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
                    // No more reports come for it: it is read again when
                    // looked at, as a directory without reports is.
                    listing->watch = -1;
                    listing->stale = true;
                } else if (event->len > 0) {
                    names_to_check.push_back({listing.get(), std::string(event->name, ::strnlen(event->name, event->len))});
                }
            }
        }
    }
    for (const reported& one : names_to_check) {
        if (one.listing->stale) continue;
        struct stat info;
        if (::fstatat(one.listing->directory, one.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            one.listing->entries.add(one.name);
        else
            one.listing->entries.remove(one.name);
    }
}

// Reads the directory into `listing`, whose descriptor is open.
bool read_entries(kept& listing)
{
    int again = ::openat(listing.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (again < 0) return false;
    DIR* dir = ::fdopendir(again);
    if (!dir) {
        ::close(again);
        return false;
    }
    struct stat info;
    constexpr std::size_t most_set_aside = std::size_t{1} << 26;
    listing.entries.clear(::fstat(listing.directory, &info) == 0 && info.st_size > 0
                              ? std::min(static_cast<std::size_t>(info.st_size), most_set_aside)
                              : 0);
    std::size_t count = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing.entries.add_read(name);
        ++count;
    }
    ::closedir(dir);
    listing.entries.index(count);
    listing.stale = false;
    return true;
}

// The system's reports for the directory, asked for before it is read so
// that nothing done meanwhile goes unreported.
void watch(kept& listing, const std::string& path)
{
    state& s = the_state();
    if (!s.reports_wanted || !reports_every_change(listing.directory)) return;
    if (!s.reports_tried) {
        s.reports_tried = true;
        s.reports = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (s.reports < 0) return;
    constexpr std::uint32_t changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
    // Through the open descriptor, so the very directory read is watched.
    std::string self = "/proc/self/fd/" + std::to_string(listing.directory);
    int watched = ::inotify_add_watch(s.reports, self.c_str(), changes);
    if (watched < 0) {
        watched = ::inotify_add_watch(s.reports, path.c_str(), changes);
        struct stat info;
        if (watched >= 0 && (::stat(path.c_str(), &info) != 0 || info.st_dev != listing.device ||
                             info.st_ino != listing.inode)) {
            ::inotify_rm_watch(s.reports, watched);
            watched = -1;
        }
    }
    listing.watch = watched;
}

std::string as_path(const std::string& directory) { return directory.empty() ? "." : directory; }

// The kept listing of the directory, read now where there is none or it
// must show the present state and nothing reports changes to it.
kept* listing_of(const std::string& directory, view how, bool* read_now = nullptr)
{
    state& s = the_state();
    const std::string path = as_path(directory);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
    take_reports();
    kept* found = nullptr;
    for (auto it = s.listings.begin(); it != s.listings.end(); ++it) {
        kept& listing = **it;
        if (listing.device != info.st_dev || listing.inode != info.st_ino) continue;
        // A directory removed since, whose number a new one was given, is
        // not the one kept.
        struct stat kept_one;
        if (::fstat(listing.directory, &kept_one) != 0 || kept_one.st_nlink == 0) {
            forget(listing);
            s.current = nullptr;
            s.listings.erase(it);
        } else {
            found = &listing;
        }
        break;
    }
    if (found && (found->stale || (found->watch < 0 && how == view::as_it_is_now))) {
        if (!read_entries(*found)) return nullptr;
        if (read_now) *read_now = true;
    }
    if (!found) {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat opened;
        if (::fstat(fd, &opened) != 0) {
            ::close(fd);
            return nullptr;
        }
        if (s.listings.size() == most_kept) {
            auto oldest = std::min_element(s.listings.begin(), s.listings.end(),
                                           [](const auto& a, const auto& b) { return a->used < b->used; });
            forget(**oldest);
            s.current = nullptr;
            s.listings.erase(oldest);
        }
        auto listing = std::make_unique<kept>();
        listing->device = opened.st_dev;
        listing->inode = opened.st_ino;
        listing->directory = fd;
        watch(*listing, path);
        if (!read_entries(*listing)) {
            forget(*listing);
            return nullptr;
        }
        if (read_now) *read_now = true;
        found = listing.get();
        s.listings.push_back(std::move(listing));
    }
    found->used = ++s.clock;
    return found;
}

// The kept listing of the directory, if one is kept; nothing is read.
kept* kept_listing(const std::string& directory)
{
    state& s = the_state();
    if (s.listings.empty()) return nullptr;
    if (directory.empty() && s.current && s.current->watch >= 0) return s.current;
    struct stat info;
    if (::stat(as_path(directory).c_str(), &info) != 0) return nullptr;
    for (auto& listing : s.listings) {
        if (listing->device != info.st_dev || listing->inode != info.st_ino) continue;
        // A followed directory's removal is reported; another's is looked for.
        struct stat kept_one;
        if (listing->watch >= 0 || (::fstat(listing->directory, &kept_one) == 0 && kept_one.st_nlink > 0)) {
            if (directory.empty()) s.current = listing.get();
            return listing.get();
        }
    }
    return nullptr;
}

// On a file system of this machine the kernel's table of names is the
// directory itself, as it is now: a name that can be spelled in few ways
// ignoring case is looked up in each of them, which costs far less than
// reading a large directory.  Only an answer that every other spelling is
// absent is taken; where one is there (a twin, or a file system that
// ignores case and so answers every spelling) the directory is read, which
// tells the two apart.  False when the lookups cannot decide.
bool matching_by_spellings(const std::string& directory, std::string_view name, std::vector<std::string>& found)
{
    // The name as DOS has it: its letters are those whose case may differ.
    const std::string dos = host_to_cp437(name);
    std::vector<std::size_t> letters;
    for (std::size_t at = 0; at < dos.size(); ++at) {
        auto c = static_cast<unsigned char>(dos[at]);
        if (dos_fold(c) != dos_unfold(c) || dos_fold(c) != c) letters.push_back(at);
    }
    constexpr std::size_t most_letters = 16;
    if (letters.size() > most_letters) return false;
    int fd = ::open(as_path(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // A listing reads about 27 bytes of the directory an entry, and a
    // lookup costs what reading a few entries does; a few dozen lookups
    // cost next to nothing in any directory.  A name with letters beyond
    // ASCII is looked up as the host spells it and as CP437 bytes.
    const bool both_sets = cp437_to_host(dos) != dos;
    struct stat info;
    std::uint64_t spellings = (std::uint64_t{1} << letters.size()) * (both_sets ? 2 : 1);
    bool worth_it = reports_every_change(fd) && ::fstat(fd, &info) == 0 &&
                    (spellings <= 64 || spellings * 64 <= static_cast<std::uint64_t>(info.st_size));
    bool decided = worth_it;
    std::string spelled = dos;
    for (std::uint64_t which = 0; decided && which < spellings; ++which) {
        for (std::size_t bit = 0; bit < letters.size(); ++bit) {
            auto c = static_cast<unsigned char>(spelled[letters[bit]]);
            spelled[letters[bit]] = static_cast<char>((which >> bit) & 1 ? dos_unfold(dos_fold(c)) : dos_fold(c));
        }
        const bool as_host = (which >> letters.size()) == 0;
        const std::string looked_up = as_host ? cp437_to_host(spelled) : spelled;
        struct stat entry;
        if (::fstatat(fd, looked_up.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!found.empty()) decided = false;
            found.push_back(looked_up);
        } else if (errno != ENOENT) {
            decided = false;
        }
    }
    ::close(fd);
    if (!decided) found.clear();
    return decided;
}

}  // namespace

bool matching(const std::string& directory, std::string_view name, view how, std::vector<std::string>& found)
{
    found.clear();
    // A listing that follows the system's reports answers at once; with
    // none kept, a name of few spellings needs no listing at all, so a run
    // costs the same in a file area of ten pictures and of twenty thousand.
    // A run of many names (the batch form) reads a directory once and
    // follows its reports instead.
    kept* followed = kept_listing(directory);
    if (followed && followed->watch >= 0) {
        take_reports();
        if (followed->watch >= 0 && !followed->stale) {
            followed->used = ++the_state().clock;
            followed->entries.matching(name, found);
            return true;
        }
    }
    bool look_up = followed ? followed->watch < 0 && how == view::as_it_is_now : !the_state().reports_wanted;
    if (look_up && matching_by_spellings(directory, name, found)) return true;
    bool read_now = false;
    kept* listing = listing_of(directory, how, &read_now);
    if (!listing) return false;
    listing->entries.matching(name, found);
    if (read_now || listing->watch >= 0) return true;
    // A listing kept without reports may be older than the entries it
    // names, or lack one made since: what it says is checked, and where
    // that fails the directory is read again.
    bool still_true = !found.empty();
    for (const std::string& entry : found) {
        struct stat info;
        if (::fstatat(listing->directory, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) still_true = false;
    }
    if (still_true) return true;
    found.clear();
    if (!read_entries(*listing)) return false;
    listing->entries.matching(name, found);
    return true;
}

void note_added(const std::string& directory, std::string_view entry)
{
    if (kept* listing = kept_listing(directory)) listing->entries.add(entry);
}

void note_removed(const std::string& directory, std::string_view entry)
{
    if (kept* listing = kept_listing(directory)) listing->entries.remove(entry);
}


void use_reports(bool use)
{
    state& s = the_state();
    for (auto& listing : s.listings) forget(*listing);
    s.current = nullptr;
    s.listings.clear();
    s.reports_wanted = use;
}

}  // namespace platform::listing
