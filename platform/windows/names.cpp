// Names on Windows: the system's own DOS names.  Drive letters, both
// separators and case-insensitive matching are the file system's; nothing
// is mapped.  A DOS name's bytes are CP437, as the console's are: the
// system is asked in UTF-16 through the CP437 table, never through the
// ANSI code page.
#include "platform/ascii.h"
#include "platform/hints.h"
#include "../internal.h"
#include "failure.h"
#include "files.h"
#include "wide.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file system matches ignoring case itself, and ".." at a drive's root
// stays there as it did on DOS: the name is the host's own.
resolved resolve(std::string_view dos_name, name_use)
{
    resolved result;
    result.path = std::string(dos_name);
    return result;
}

std::optional<std::string> host_path(std::string_view dos_name, name_use, hints*) { return std::string(dos_name); }

// Nothing is listed: the system matches names ignoring case itself.
void follow_directories() {}

namespace {

// The path of the file a name holds, past any symbolic link or junction on
// the way, as the system spells it; nothing where it cannot say, or where
// CP437 cannot spell it.
std::optional<std::string> final_path(std::string_view dos_name)
{
    std::wstring name = wide_name(dos_name);
    HANDLE handle = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    }
    ::CloseHandle(handle);
    if (length == 0 || length >= path.size()) return std::nullopt;
    path.resize(length);
    // The answer is in the long form: \\?\D:\... or \\?\UNC\server\share\...
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        path.replace(0, 8, L"\\\\");
    else if (path.rfind(L"\\\\?\\", 0) == 0)
        path.erase(0, 4);
    if (!all_in_cp437(path)) return std::nullopt;
    return cp437_of(path);
}

}  // namespace

std::optional<place> locate(std::string_view dos_name, hints&)
{
    // A link is followed to the file itself, which is then replaced beside
    // itself; the link stays as it was.
    std::optional<std::string> target = final_path(dos_name);
    std::string spelled = target ? *target : on_disk_spelling(dos_name);
    std::size_t last = last_component_of(spelled);
    place where;
    where.directory = spelled.substr(0, last);
    where.entry = spelled.substr(last);
    return where;
}

std::string on_disk_spelling(std::string_view dos_name)
{
    std::size_t last = last_component_of(dos_name);
    std::string_view component = dos_name.substr(last);
    // A wildcard would let the search answer with some other file.
    if (component.empty() || component == "." || component == ".." ||
        dos_name.find_first_of("*?") != std::string_view::npos)
        return std::string(dos_name);
    std::wstring name = wide_name(dos_name);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::string(dos_name);
    ::FindClose(search);
    // An entry spelled with a character CP437 lacks keeps the spelling
    // given, which names it all the same.
    if (!all_in_cp437(found.cFileName)) return std::string(dos_name);
    return std::string(dos_name.substr(0, last)) + cp437_of(found.cFileName);
}

bool exists(std::string_view dos_name)
{
    std::wstring name = wide_name(dos_name);
    return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string missing_hint(std::string_view dos_name)
{
    if (exists(dos_name)) return {};
    // Where a name without a drive or a root was looked for.
    std::wstring name = wide_name(dos_name);
    DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    DWORD got = size ? ::GetFullPathNameW(name.c_str(), size, full.data(), nullptr) : 0;
    if (got == 0 || got >= size) return missing_at(dos_name, std::string(dos_name));
    full.resize(got);
    return missing_at(dos_name, cp437_of(full));
}

// The command interpreter leaves backslashes in a name as they are.
std::string unquoted_hint(std::string_view) { return {}; }

bool for_each_file_named(std::string_view name, const std::function<void(std::string_view)>& each, hints&)
{
    std::size_t last = last_component_of(name);
    std::string_view pattern = name.substr(last);
    if (pattern.find_first_of("*?") == std::string_view::npos) {
        each(name);
        return true;
    }
    std::wstring wide = wide_name(name);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(wide.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool any = false;
    // One match at a time, in the directory's order, as DOS gave them:
    // nothing of the whole list is kept.
    do {
        // A name CP437 cannot spell is no DOS name.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !all_in_cp437(found.cFileName)) continue;
        std::string entry = cp437_of(found.cFileName);
        // The system's own search also answers with a long name whose short
        // 8.3 alias matches (*.GIF finds PICTURE.GIFX as PICTUR~1.GIF): only
        // what the name itself matches counts.
        if (!matches_dos_pattern(pattern, entry)) continue;
        any = true;
        each(std::string(name.substr(0, last)) + entry);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return any;
}

std::optional<std::string> case_twin(const place& where)
{
    // Windows matches names ignoring case, but a folder may be made case
    // sensitive (and every folder wine shows from Linux is): there two
    // entries can answer one DOS name.  Only the listing tells them apart.
    std::wstring own = wide_name(where.entry);
    std::wstring pattern = wide_name(where.directory) + L"*";
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> twin;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == own || name.size() != own.size()) continue;
        if (::CompareStringOrdinal(name.data(), static_cast<int>(name.size()), own.data(),
                                   static_cast<int>(own.size()), TRUE) == CSTR_EQUAL) {
            twin = cp437_of(name);
            break;
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return twin;
}

bool has_case_twin(const place& where, std::string_view dos_name, hints& noted)
{
    std::optional<std::string> twin = case_twin(where);
    if (!twin) return false;
    resolved clash;
    clash.problem = name_problem::ambiguous;
    clash.clash[0] = where.entry;
    clash.clash[1] = *twin;
    hint_name_problem(noted, dos_name, clash);
    return true;
}

}  // namespace platform
