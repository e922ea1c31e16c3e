// DOS names on a POSIX file system: drive letters through DOSDRIVE_X, both
// separators, and components matched ignoring ASCII case as DOS does.
#include "../platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Only a to z change, whatever the locale, so bytes from 0x80 up must match exactly.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// lstat does not follow a symbolic link, so a link whose target is gone still counts as an entry
// and still occupies its name.
bool entry_exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// The spelling on disk of `component` inside `directory`, if any entry
// matches it ignoring case.  Exact spelling wins; otherwise the smallest
// matching name, so the choice does not depend on the directory's order.
std::optional<std::string> find_entry(const std::string& directory, std::string_view component)
{
    std::string exact = directory + std::string(component);
    if (entry_exists(exact)) return std::string(component);
    // An empty directory means the current one, but opendir would fail on an empty string.
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        // Names compare by byte value, so for pic.gif the entry PIC.GIF wins over Pic.gif. The
        // match is copied, since the next readdir may overwrite the entry.
        if (same_ignoring_case(name, component) && (!found || name < *found))
            found = std::string(name);
    }
    ::closedir(dir);
    return found;
}

// `rest` points into the name given to split, so that text must outlive this.
struct split_name {
    std::string root;          // "", "/", or the mapped drive's directory with a '/'
    std::string_view rest;     // the part after the drive and leading separators
};

std::optional<split_name> split(std::string_view dos_name)
{
    split_name out;
    if (dos_name.size() >= 2 && dos_name[1] == ':' &&
        ((dos_name[0] >= 'A' && dos_name[0] <= 'Z') || (dos_name[0] >= 'a' && dos_name[0] <= 'z'))) {
        std::string variable = "DOSDRIVE_";
        variable += ascii_upper(dos_name[0]);
        const char* mapped = std::getenv(variable.c_str());
        // A drive letter without a mapping, or with an empty one, makes the whole name unusable
        // rather than falling back to the current directory.
        if (!mapped || !*mapped) return std::nullopt;
        out.root = mapped;
        if (!is_separator(out.root.back())) out.root += '/';
        // With DOSDRIVE_C set to /dos, both C:pic.gif and C:\pic.gif give root /dos/ and rest
        // pic.gif.
        dos_name.remove_prefix(2);
    } else if (!dos_name.empty() && is_separator(dos_name[0])) {
        out.root = "/";
    }
    while (!dos_name.empty() && is_separator(dos_name[0])) dos_name.remove_prefix(1);
    out.rest = dos_name;
    return out;
}

}  // namespace

// Builds the path one component at a time, each looked up in the directory already spelled as on
// disk: for sub\pic.gif, SUB is found first, then pic.gif is sought in SUB/. Empty only when the
// drive has no mapping.
std::optional<std::string> host_path(std::string_view dos_name)
{
    auto parts = split(dos_name);
    if (!parts) return std::nullopt;
    std::string path = parts->root;
    std::string_view rest = parts->rest;
    bool first = true;
    while (!rest.empty()) {
        std::size_t cut = 0;
        while (cut < rest.size() && !is_separator(rest[cut])) ++cut;
        std::string_view component = rest.substr(0, cut);
        rest.remove_prefix(cut);
        while (!rest.empty() && is_separator(rest[0])) rest.remove_prefix(1);
        if (component.empty()) continue;
        if (!first) path += '/';
        first = false;
        if (component == "." || component == "..") {
            path += component;
            continue;
        }
        std::string directory = path;
        auto found = find_entry(directory, component);
        // A component with no match keeps the caller's spelling, so the path can also name a file
        // yet to be created.
        path += found ? *found : std::string(component);
    }
    if (path.empty()) path = ".";
    return path;
}

std::string on_disk_spelling(std::string_view dos_name)
{
    auto path = host_path(dos_name);
    if (!path || !entry_exists(*path)) return std::string(dos_name);
    // Finds where the last component starts, stopping after a separator or the drive's colon. For
    // sub\pic.gif this is 4, so an entry PIC.GIF gives sub\PIC.GIF, with the caller's own prefix
    // kept.
    std::size_t last = dos_name.size();
    while (last > 0 && !is_separator(dos_name[last - 1]) && !(last == 2 && dos_name[1] == ':')) --last;
    std::size_t slash = path->rfind('/');
    std::string spelled = slash == std::string::npos ? *path : path->substr(slash + 1);
    return std::string(dos_name.substr(0, last)) + spelled;
}

bool exists(std::string_view dos_name)
{
    auto path = host_path(dos_name);
    return path && entry_exists(*path);
}

bool rename_no_replace(std::string_view from, std::string_view to)
{
    auto from_path = host_path(from);
    auto to_path = host_path(to);
    if (!from_path || !to_path) return false;
    // host_path matched `to` ignoring case, so an existing PIC.GIF also refuses pic.gif, which a
    // rename comparing exact names would let through.
    if (entry_exists(*to_path)) return false;
    // The kernel checks and renames in one step, so an entry made since the check above is not
    // overwritten.
    if (::renameat2(AT_FDCWD, from_path->c_str(), AT_FDCWD, to_path->c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors lead to the fallback; others, such as an existing target, are final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link refuses an
    // existing name just as well.
    if (::link(from_path->c_str(), to_path->c_str()) != 0) return false;
    // Until the old name goes, the file has both names; if it cannot go, the new one is taken
    // back.
    if (::unlink(from_path->c_str()) != 0) {
        ::unlink(to_path->c_str());
        return false;
    }
    return true;
}

bool remove_file(std::string_view dos_name)
{
    auto path = host_path(dos_name);
    return path && ::unlink(path->c_str()) == 0;
}

}  // namespace platform
