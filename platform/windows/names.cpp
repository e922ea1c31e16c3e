// Names on Windows: the system's own DOS names.  Drive letters, both
// separators and case-insensitive matching are the file system's; nothing
// is mapped.
#include "../platform.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Where the last component starts: after the last separator or a drive.
std::size_t last_component(std::string_view dos_name)
{
    std::size_t last = dos_name.size();
    while (last > 0 && !is_separator(dos_name[last - 1]) && !(last == 2 && dos_name[1] == ':')) --last;
    return last;
}

}  // namespace

std::optional<std::string> host_path(std::string_view dos_name) { return std::string(dos_name); }

std::string on_disk_spelling(std::string_view dos_name)
{
    std::size_t last = last_component(dos_name);
    std::string_view component = dos_name.substr(last);
    // A wildcard would let the search answer with some other file.
    if (component.empty() || component == "." || component == ".." ||
        dos_name.find_first_of("*?") != std::string_view::npos)
        return std::string(dos_name);
    std::string name(dos_name);
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA(name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return name;
    ::FindClose(search);
    return std::string(dos_name.substr(0, last)) + found.cFileName;
}

bool exists(std::string_view dos_name)
{
    std::string name(dos_name);
    return ::GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool rename_no_replace(std::string_view from, std::string_view to)
{
    std::string from_name(from);
    std::string to_name(to);
    // The move itself refuses another file of that name; the test before it
    // also refuses the same file under another case, as everywhere else.
    if (exists(to)) return false;
    return ::MoveFileExA(from_name.c_str(), to_name.c_str(), 0) != 0;
}

bool remove_file(std::string_view dos_name)
{
    std::string name(dos_name);
    if (::DeleteFileA(name.c_str())) return true;
    // A delete goes through the read-only attribute, as it does on Linux:
    // the aside copy of a read-only GIF carries the attribute and must not
    // stay beside the new one.
    DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !(attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    if (!::SetFileAttributesA(name.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) return false;
    if (::DeleteFileA(name.c_str())) return true;
    ::SetFileAttributesA(name.c_str(), attributes);
    return false;
}

}  // namespace platform
