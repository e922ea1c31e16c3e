// DOS names on a Linux file system: drive letters through DOSDRIVE_X, both
// separators, and components matched ignoring ASCII case as DOS does.  One
// DOS name is one file: where two entries differ only in case, the name is
// ambiguous and nothing is guessed.
#include "platform/ascii.h"
#include "platform/hints.h"
#include "../internal.h"
#include "listing.h"
#include "shared.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool entry_exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// The entries of `directory` that match `component` ignoring case, in name
// order: none, one, or more when the name is ambiguous.
std::vector<std::string> find_entries(const std::string& directory, std::string_view component, listing::view how,
                                      int* unreadable = nullptr)
{
    std::vector<std::string> found;
    if (!listing::matching(directory, component, how, found)) {
        int error = errno;
        // A directory we may pass through but not list: only the spelling
        // given can be found there.  One that fails to be read otherwise
        // cannot say whether the name is there.
        if (entry_exists(directory + std::string(component)))
            found.emplace_back(component);
        else if (unreadable && error != EACCES && error != EPERM && error != ENOENT && error != ENOTDIR)
            *unreadable = error;
    }
    return found;
}

struct split_name {
    std::string root;          // "", "/", or the mapped drive's directory with a '/'
    std::string_view rest;     // the part after the drive and leading separators
    bool on_drive = false;     // "X:" or "\" began the name: ".." stops at its root
};

enum class split_failure { none, unmapped };

split_failure split(std::string_view dos_name, split_name& out, char& drive, std::optional<std::string>& mapping)
{
    if (dos_name.size() >= 2 && dos_name[1] == ':' &&
        ((dos_name[0] >= 'A' && dos_name[0] <= 'Z') || (dos_name[0] >= 'a' && dos_name[0] <= 'z'))) {
        drive = ascii_upper(dos_name[0]);
        std::string variable = "DOSDRIVE_";
        variable += drive;
        const char* mapped = std::getenv(variable.c_str());
        if (mapped) mapping = mapped;
        if (!mapped || !*mapped) return split_failure::unmapped;
        out.root = mapped;
        if (!is_separator(out.root.back())) out.root += '/';
        out.on_drive = true;
        dos_name.remove_prefix(2);
    } else if (!dos_name.empty() && is_separator(dos_name[0])) {
        out.root = "/";
        out.on_drive = true;
    }
    while (!dos_name.empty() && is_separator(dos_name[0])) dos_name.remove_prefix(1);
    out.rest = dos_name;
    return split_failure::none;
}

}  // namespace

resolved resolve(std::string_view dos_name, name_use use)
{
    resolved result;
    split_name parts;
    if (split(dos_name, parts, result.drive, result.drive_mapping) == split_failure::unmapped) {
        result.problem = name_problem::unmapped_drive;
        return result;
    }
    // The components reached so far, spelled as on disk.
    std::vector<std::string> reached;
    auto joined = [&] {
        std::string path = parts.root;
        for (const std::string& component : reached) path += component + '/';
        return path;
    };
    std::string_view rest = parts.rest;
    while (!rest.empty()) {
        std::size_t cut = 0;
        while (cut < rest.size() && !is_separator(rest[cut])) ++cut;
        std::string_view component = rest.substr(0, cut);
        rest.remove_prefix(cut);
        while (!rest.empty() && is_separator(rest[0])) rest.remove_prefix(1);
        if (component.empty()) continue;
        if (component == "." || component == "..") {
            // On a drive, as on DOS, ".." at the root stays at the root, so
            // no name leaves the directory the drive names.  A name without
            // a drive is the current directory's, as given.
            if (!parts.on_drive)
                reached.emplace_back(component);
            else if (component == ".." && !reached.empty())
                reached.pop_back();
            continue;
        }
        std::string directory = joined();
        // The host spells names in its own character set.
        const std::string host = cp437_to_host(component);
        // The name's spellings are looked up (or the directory read, kept,
        // and read again where what it says of this name is no longer so):
        // one DOS name is one file for every use, reads included, and a
        // second spelling makes it ambiguous.  A name only read, or a file
        // replaced whole, takes the entry spelled exactly as given where the
        // directory can only be passed through.
        int unreadable = 0;
        std::vector<std::string> found = find_entries(directory, host, listing::view::as_last_known, &unreadable);
        bool as_spelled = use == name_use::read || (use == name_use::replace && rest.empty());
        if (found.empty() && as_spelled && entry_exists(directory + host)) {
            reached.push_back(host);
            continue;
        }
        if (unreadable) {
            result.problem = name_problem::unreadable;
            result.reason = refusal_reason(unreadable);
            return result;
        }
        if (found.size() > 1) {
            result.problem = name_problem::ambiguous;
            result.clash[0] = found[0];
            result.clash[1] = found[1];
            return result;
        }
        reached.push_back(found.empty() ? host : found[0]);
    }
    result.path = joined();
    if (!reached.empty())
        result.path.pop_back();
    else if (result.path.empty())
        result.path.push_back('.');   // not = ".": GCC 12 at -O3 warns falsely of overlap
    return result;
}

std::optional<std::string> host_path(std::string_view dos_name, name_use use, hints* noted)
{
    resolved found = resolve(dos_name, use);
    if (found.problem == name_problem::none) {
        if (noted) hint_where_it_leads(*noted, dos_name, found);
        return found.path;
    }
    if (noted && found.problem == name_problem::unreadable)
        hint_open_refused(*noted, dos_name, found.reason);
    else if (noted)
        hint_name_problem(*noted, dos_name, found);
    return std::nullopt;
}

void hint_where_it_leads(hints& noted, std::string_view dos_name, const resolved& found)
{
    // What the program's "cannot open" cannot say: the drive's directory is
    // not there, or the shell ate the backslashes of D:\PICS\CAT.GIF.
    if (!found.drive_mapping) return;
    struct stat info;
    if (::stat(found.drive_mapping->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        hint_drive_missing(noted, found.drive, *found.drive_mapping);
    else if (looks_unquoted(dos_name) && !entry_exists(found.path))
        noted.add(quote_hint(dos_name));
}

namespace {

// Where the link at `path` leads, one link at a time, so that no limit on a
// whole path's length (a deep current directory, a long target) stands in
// the way; nothing when a link cannot be read or the links go round.
std::optional<std::string> follow_links(std::string path)
{
    constexpr int most_links = 40;   // as the system itself follows
    for (int followed = 0;; ++followed) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        if (followed == most_links) return std::nullopt;
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
        if (got <= 0 || static_cast<std::size_t>(got) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(got));
        if (target[0] == '/') {
            path = target;
        } else {
            std::size_t slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
        }
    }
}

}  // namespace

std::string missing_hint(std::string_view dos_name)
{
    resolved found = resolve(dos_name);
    if (found.problem != name_problem::none || entry_exists(found.path)) return {};
    return missing_at(dos_name, found.path);
}

std::string unquoted_hint(std::string_view name) { return looks_unquoted(name) ? quote_hint(name) : std::string(); }

std::optional<place> locate(std::string_view dos_name, hints& noted)
{
    auto path = host_path(dos_name, name_use::replace, &noted);
    if (!path) return std::nullopt;
    // A symbolic link is followed to the file itself: that file is replaced,
    // beside itself, and the link stays as it was.  A link that cannot be
    // followed is no file to rewrite: its own name must not get a copy.
    std::optional<std::string> target = follow_links(*path);
    if (!target) {
        hint_open_refused(noted, dos_name, "its symbolic link cannot be followed");
        return std::nullopt;
    }
    place where;
    std::size_t slash = target->rfind('/');
    if (slash == std::string::npos) {
        where.entry = *target;
    } else {
        where.directory = target->substr(0, slash + 1);
        where.entry = target->substr(slash + 1);
    }
    return where;
}

bool exists(std::string_view dos_name)
{
    resolved found = resolve(dos_name, name_use::read);
    return found.problem == name_problem::ambiguous ||
           (found.problem == name_problem::none && entry_exists(found.path));
}

bool taken_ignoring_case(const place& where)
{
    return !find_entries(where.directory, where.entry, listing::view::as_it_is_now).empty();
}

// Looked for in the directory as it is now: this is the check just before
// a swap.
bool has_case_twin(const place& where, std::string_view dos_name, hints& noted)
{
    std::vector<std::string> found = find_entries(where.directory, where.entry, listing::view::as_it_is_now);
    if (found.size() < 2) return false;
    resolved twins;
    twins.problem = name_problem::ambiguous;
    twins.clash[0] = found[0];
    twins.clash[1] = found[1];
    hint_name_problem(noted, dos_name, twins);
    return true;
}

void follow_directories() { listing::use_reports(true); }

// A batch file written for DOS passes D:\PICS\*.GIF quoted, as DOS left
// the wildcards to the program: they are expanded here as on Windows, in
// the last component only, directories passed over, each file spelled as
// the directory spells it, in the order of their DOS names.  A name the
// shell expanded already is the one file it names.
bool for_each_file_named(std::string_view name, const std::function<void(std::string_view)>& each, hints& noted)
{
    std::size_t last = last_component_of(name);
    std::string_view pattern = name.substr(last);
    if (pattern.find_first_of("*?") == std::string_view::npos) {
        each(name);
        return true;
    }
    const std::string directory(name.substr(0, last));
    std::optional<std::string> path = host_path(directory.empty() ? std::string_view(".") : directory,
                                                name_use::read, &noted);
    if (!path) return false;
    DIR* listing = ::opendir(path->c_str());
    if (!listing) return false;
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        const std::string dos = host_to_cp437(entry_name);
        if (!matches_dos_pattern(pattern, dos)) continue;
        struct stat info;
        if (::stat((*path + "/" + std::string(entry_name)).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        found.push_back(dos);
    }
    ::closedir(listing);
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return ascii_upper(x) < ascii_upper(y); });
    });
    for (const std::string& entry : found) each(directory + entry);
    return !found.empty();
}

}  // namespace platform
