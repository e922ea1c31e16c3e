#include "platform/hints.h"
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace platform {

namespace {

// Whether the last hint went to the screen while standard output stood
// where it stands now, part way along a line: then that hint is what was
// written last, and the next one needs no line of its own before it.
bool hint_after_output = false;

// Built by appending: GCC 12 at -O3 warns falsely about overlap in
// "literal" + string.
std::string quoted(std::string_view dos_name)
{
    std::string text = "\"";
    text.append(dos_name);
    text += '"';
    return text;
}

// "/srv/bbs/PICS" for "/srv/bbs/PICS/"; a root ("/", "D:\\") stays whole.
std::string without_last_separator(std::string path)
{
    // The size test keeps "/" and the colon test keeps "D:\", where removing the separator would
    // change the meaning. Several trailing separators all go.
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\') && path[path.size() - 2] != ':')
        path.pop_back();
    return path;
}

// Anything with a colon in second place counts, so "D:NAME" is left as it is too.
bool is_absolute(const std::string& path)
{
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() >= 2 && path[1] == ':');
}

// A directory the system takes relative to the current one, in full.
std::string in_full(const std::string& directory)
{
    if (is_absolute(directory)) return directory;
    std::string here = current_directory();
    // With no current directory to be had, the path stays relative; an empty path means the
    // current directory itself.
    if (here.empty() || directory.empty()) return here.empty() ? directory : here;
    char separator = here.find('\\') != std::string::npos ? '\\' : '/';
    // At a root the separator is there already: "/" and "PICS" make "/PICS", not "//PICS".
    if (here.back() != separator) here += separator;
    return here + directory;
}

// "D:\PICS\ is /srv/bbs/PICS, where", or "In D:\PICS\," where the system
// spells the directory as the program does.
std::string in_directory(std::string_view dos_directory, const std::string& host_directory)
{
    std::string dos = dos_directory.empty() ? std::string("the current directory") : std::string(dos_directory);
    bool current = dos_directory.empty();
    std::string host = without_last_separator(in_full(host_directory));
    // Both sides lose their last separator before the comparison, so "/srv/bbs/PICS/" and
    // "/srv/bbs/PICS" count as one spelling. An empty host path has nothing to show and takes the
    // short form too.
    if (host.empty() || host == without_last_separator(std::string(dos_directory))) {
        std::string text = "In ";
        text += dos;
        text += ",";
        return text;
    }
    std::string text = current ? std::string("The current directory") : dos;
    text += " is ";
    text += host;
    text += ", where";
    return text;
}

// The ways D:PICSCAT.GIF can be cut back into components that lead to an
// entry, directories first: each cut must name a directory that is
// there, so few are tried.  A DOS component holds at most 12 characters.
constexpr std::size_t longest_component = 12;
constexpr int most_components = 8;

bool found_with_cuts(const std::string& before, std::string_view rest, int depth, int& lookups, std::string& found)
{
    if (--lookups < 0) return false;
    std::string whole = before + std::string(rest);
    if (depth > 0 && exists(whole)) {
        found = whole;
        return true;
    }
    if (depth == most_components) return false;
    for (std::size_t cut = 1; cut < rest.size() && cut <= longest_component; ++cut) {
        std::string directory = before + std::string(rest.substr(0, cut));
        if (--lookups < 0) return false;
        if (exists(directory) && found_with_cuts(directory + "\\", rest.substr(cut), depth + 1, lookups, found))
            return true;
    }
    return false;
}

}  // namespace

void write_hint(output_stream& err, std::string_view line, hint_follows after)
{
    if (line.empty()) return;
    if (err.shows_on_terminal()) {
        // On the screen the two streams share, a line that standard output
        // left part way (a banner, "check MakeWild!.") is ended first,
        // unless a hint was the last thing written behind it.
        output_stream& out = standard_output();
        const bool out_part_way = out.shows_on_terminal() && !out.at_line_start();
        if (!err.at_line_start() || (after == hint_follows::screen && out_part_way && !hint_after_output))
            err.write("\n");
        hint_after_output = out_part_way;
    }
    const bool ended = line.back() == '\n';
    err.write_data(line.substr(0, line.size() - (ended ? 1 : 0)));
    if (ended) err.write("\n");
}

// A name resolved more than once on the way (found, then opened) gives
// its hint once.
void hints::add(std::string line)
{
    if (line.empty() || std::find(lines_.begin(), lines_.end(), line) != lines_.end()) return;
    lines_.push_back(std::move(line));
}

void hints::add(const hints& more)
{
    for (const std::string& line : more.lines_) add(line);
}

void write_hints(output_stream& err, const hints& lines, hint_follows after)
{
    for (const std::string& line : lines.lines()) write_hint(err, line, after);
    err.flush();
}

failure failure_of(int number, const char* format, std::initializer_list<const char*> names)
{
    failure made{number};
    auto name = names.begin();
    for (const char* at = format; *at;) {
        const char* mark = std::strstr(at, "%s");
        if (!mark) {
            made.message.append(at);
            break;
        }
        made.message.append(at, static_cast<std::size_t>(mark - at));
        at = mark + 2;
        if (name == names.end() || !*name) continue;
        made.name_at.push_back(made.message.size());
        made.message.append(*name);
        made.names.emplace_back(*name);
        ++name;
    }
    return made;
}

void write_message(output_stream& out, const failure& said)
{
    std::string_view message = said.message;
    std::size_t written = 0;
    for (std::size_t index = 0; index < said.names.size() && index < said.name_at.size(); ++index) {
        const std::size_t at = said.name_at[index];
        out.write(message.substr(written, at - written));
        out.write_data(said.names[index]);
        written = at + said.names[index].size();
    }
    out.write(message.substr(written));
}

std::string pasteable(std::string_view name)
{
    // A name of letters, digits and the like is pasted as it stands.
    auto safe = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("._-+,=@%/:").find(c) != std::string_view::npos;
    };
    if (!name.empty() && std::all_of(name.begin(), name.end(), safe)) return std::string(name);
    // Within double quotes a POSIX shell still acts on $, ` and ", on a
    // backslash before one of them or before another backslash (or the
    // closing quote), and an interactive bash on !.
    bool plain = name.find_first_of("$`\"!\n") == std::string_view::npos &&
                 name.find("\\\\") == std::string_view::npos && (name.empty() || name.back() != '\\');
    if (plain) return quoted(name);
    std::string text = "'";
    for (char c : name) {
        if (c == '\'')
            text += "'\\''";
        else
            text += c;
    }
    text += '\'';
    return text;
}

std::string option_hint(std::string_view program, std::string_view argument, std::string_view taken_as)
{
    if (argument.empty() || argument[0] != '-') return {};
    std::string line(program);
    line += ": unknown option ";
    line.append(argument);
    line += " (";
    line.append(taken_as);
    line += "); ";
    line.append(program);
    line += " --help says how to run it\n";
    return line;
}

std::string name_with_backslashes(std::string_view name)
{
    if (!looks_unquoted(name)) return {};
    int lookups = 200;
    std::string found;
    if (!found_with_cuts(std::string(name.substr(0, 2)) + "\\", name.substr(2), 0, lookups, found)) return {};
    return found;
}

void hint_name_problem(hints& noted, std::string_view dos_name, const resolved& found)
{
    if (found.problem == name_problem::unmapped_drive) {
        std::string line = "DOSDRIVE_";
        line += found.drive;
        line += found.drive_mapping ? " is set but empty: it must name the directory of drive "
                                    : " is not set: it names the directory of drive ";
        line += found.drive;
        line += ":\n";
        noted.add(line);
    } else if (found.problem == name_problem::ambiguous) {
        noted.add(quoted(dos_name) + " is ambiguous: " + found.clash[0] + " and " + found.clash[1] +
             " differ only in case\n");
    }
}

void hint_open_refused(hints& noted, std::string_view dos_name, const std::string& reason)
{
    // Where the open was made, unless the system spells it as the program does.
    std::string line = quoted(dos_name);
    resolved found = resolve(dos_name, name_use::read);
    if (found.problem == name_problem::none) {
        std::string where = in_full(found.path);
        if (where != dos_name) {
            line += " is ";
            line += where;
            line += ", which";
        }
    }
    line += " could not be opened: ";
    line += reason;
    line += "\n";
    noted.add(line);
}

void hint_drive_missing(hints& noted, char drive, const std::string& directory)
{
    std::string line(1, drive);
    line += ": is ";
    line += directory;
    // A file there is no directory to hold the drive's files.
    line += exists(directory) ? ", which is not a directory\n" : ", which does not exist\n";
    noted.add(line);
}

std::string directory_refused_hint(std::string_view dos_directory, const std::string& host_directory,
                                   const std::string& reason)
{
    // The opening ends in "where" or a comma, so the same clause follows either: "In D:\PICS\, no
    // new file can be made: permission denied".
    return in_directory(dos_directory, host_directory) + " no new file can be made: " + reason + "\n";
}

std::string rename_refused_hint(std::string_view from, std::string_view to, std::string_view dos_directory,
                                const std::string& host_directory, const std::string& reason)
{
    return in_directory(dos_directory, host_directory) + " " + quoted(from) + " cannot be renamed to " + quoted(to) +
           ": " + reason + "\n";
}

std::string write_refused_hint(std::string_view dos_directory, const std::string& host_directory,
                               const std::string& reason)
{
    return in_directory(dos_directory, host_directory) + " the new copy cannot be written: " + reason + "\n";
}

std::string access_refused_hint(std::string_view dos_directory, const std::string& host_directory,
                                const std::string& reason)
{
    return in_directory(dos_directory, host_directory) + " the new copy cannot have the GIF's owner and rights: " +
           reason + "; the GIF is left as it was\n";
}

std::string directory_not_flushed_hint(std::string_view dos_directory, const std::string& host_directory,
                                       const std::string& reason)
{
    return in_directory(dos_directory, host_directory) + " the directory cannot be brought to the disk: " + reason +
           "; the swap was undone\n";
}

std::string left_behind_hint(std::string_view entry, std::string_view what, std::string_view dos_directory,
                             const std::string& host_directory, const std::string& reason)
{
    std::string line = in_directory(dos_directory, host_directory) + " " + quoted(entry) + " still holds ";
    line.append(what);
    if (!reason.empty()) line += ": " + reason;
    return line + "\n";
}

std::string missing_at(std::string_view dos_name, const std::string& host_path)
{
    // A drive that is not there is said of the drive, where it can be.
    if (dos_name.size() >= 2 && dos_name[1] == ':' && !exists(std::string(dos_name.substr(0, 2)) + "\\")) return {};
    std::string line(dos_name);
    std::string where = in_full(host_path);
    if (where != dos_name) {
        line += " is ";
        line += where;
        line += ", which does not exist\n";
    } else {
        line += " does not exist\n";
    }
    return line;
}

bool looks_unquoted(std::string_view name)
{
    if (name.size() < 3 || name[1] != ':') return false;
    char letter = name[0];
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return false;
    // "D:" alone, with the ".GIF" a program adds, lost nothing.
    if (name[2] == '.') return false;
    return name.find_first_of("\\/") == std::string_view::npos;
}

std::string quote_hint(std::string_view name)
{
    std::string line = quoted(name);
    std::string meant = name_with_backslashes(name);
    if (!meant.empty()) {
        line += " names nothing: the shell took out the backslashes that were not quoted; quoted, it is ";
        line += pasteable(meant);
        line += "\n";
    } else {
        line += " names nothing.  Typed with backslashes, a name needs quotes, \"D:\\PICS\\NAME.GIF\":"
                " the shell takes out the ones that are not quoted\n";
    }
    return line;
}

}  // namespace platform
