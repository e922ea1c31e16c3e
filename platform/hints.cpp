#include "hints.h"
#include "internal.h"

#include <string>

namespace platform {

namespace {

// A name resolved more than once in a run gives its hint once.
void hint(const std::string& line)
{
    static std::string last;
    if (line == last) return;
    last = line;
    output_stream& err = standard_error();
    err.write(line);
    err.flush();
}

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
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\') && path[path.size() - 2] != ':')
        path.pop_back();
    return path;
}

bool is_absolute(const std::string& path)
{
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() >= 2 && path[1] == ':');
}

// A directory the system takes relative to the current one, in full.
std::string in_full(const std::string& directory)
{
    if (is_absolute(directory)) return directory;
    std::string here = current_directory();
    if (here.empty() || directory.empty()) return here.empty() ? directory : here;
    char separator = here.find('\\') != std::string::npos ? '\\' : '/';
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

}  // namespace

void hint_name_problem(std::string_view dos_name, const resolved& found)
{
    if (found.problem == name_problem::unmapped_drive) {
        std::string line = "DOSDRIVE_";
        line += found.drive;
        line += found.drive_mapping ? " is set but empty: it must name the directory of drive "
                                    : " is not set: it names the directory of drive ";
        line += found.drive;
        line += ":\n";
        hint(line);
    } else if (found.problem == name_problem::ambiguous) {
        hint(quoted(dos_name) + " is ambiguous: " + found.clash[0] + " and " + found.clash[1] +
             " differ only in case\n");
    }
}

void hint_open_refused(std::string_view dos_name, const std::string& reason)
{
    hint(quoted(dos_name) + " could not be opened: " + reason + "\n");
}

void hint_drive_missing(char drive, const std::string& directory)
{
    std::string line(1, drive);
    line += ": is ";
    line += directory;
    line += ", which does not exist\n";
    hint(line);
}

std::string directory_refused_hint(std::string_view dos_directory, const std::string& host_directory,
                                   const std::string& reason)
{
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

void hint_missing_at(std::string_view dos_name, const std::string& host_path)
{
    std::string line(dos_name);
    std::string where = in_full(host_path);
    if (where != dos_name) {
        line += " is ";
        line += where;
        line += ", which does not exist\n";
    } else {
        line += " does not exist\n";
    }
    hint(line);
}

bool looks_unquoted(std::string_view name)
{
    if (name.size() < 3 || name[1] != ':') return false;
    char letter = name[0];
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return false;
    return name.find_first_of("\\/") == std::string_view::npos;
}

void hint_quote(std::string_view name)
{
    std::string line = quoted(name);
    line += " names nothing.  Typed with backslashes, a name needs quotes, 'D:\\PICS\\NAME.GIF':"
            " the shell takes out the ones that are not quoted\n";
    hint(line);
}

}  // namespace platform
