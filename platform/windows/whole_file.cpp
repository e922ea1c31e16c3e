// A small file replaced whole on Windows: a new file beside it, flushed to
// the disk and moved over it by the system's replacing move, so no reader
// meets a mix or a part.
#include "../internal.h"
#include "wide.h"

#include <windows.h>

#include <optional>
#include <string>

namespace platform {

namespace {

// Where the last component starts: after the last separator or a drive.
std::size_t last_component(std::string_view dos_name)
{
    std::size_t last = dos_name.size();
    while (last > 0 && dos_name[last - 1] != '\\' && dos_name[last - 1] != '/' && !(last == 2 && dos_name[1] == ':'))
        --last;
    return last;
}

// The file to replace spelled as on disk, or nothing, with the reason on
// standard error, when it may not be replaced: a directory, or a file with
// the read-only attribute, which DOS keeps.  A link is replaced itself.
std::optional<place> replaceable(std::string_view dos_name)
{
    std::string spelled = on_disk_spelling(dos_name);
    DWORD attributes = ::GetFileAttributesW(wide_name(spelled).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            hint_open_refused(dos_name, "it is a directory");
            return std::nullopt;
        }
        if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            hint_open_refused(dos_name, "permission denied");
            return std::nullopt;
        }
    }
    std::size_t last = last_component(spelled);
    return place{spelled.substr(0, last), spelled.substr(last)};
}

// Creates the new file beside the target under the first free name; the
// handle, or INVALID_HANDLE_VALUE with the reason on standard error.
HANDLE create_beside(std::string_view dos_name, const place& to, place& made, DWORD flags)
{
    for (int attempt = 0; attempt < system_file::most_replacement_names; ++attempt) {
        made = beside(to, system_file::replacement_name(to.entry, attempt));
        HANDLE handle = ::CreateFileW(wide_name(made.path()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED) hint_open_refused(dos_name, "permission denied");
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

bool can_replace(std::string_view dos_name)
{
    std::optional<place> to = replaceable(dos_name);
    if (!to) return false;
    place made;
    // Gone again as it is closed.
    HANDLE probe = create_beside(dos_name, *to, made, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
    if (probe == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(probe);
    return true;
}

whole_result replace_whole(std::string_view dos_name, std::string_view bytes)
{
    std::optional<place> to = replaceable(dos_name);
    if (!to) return whole_result::not_created;
    // A stop (Ctrl-C, a closed console) waits until the move is done, and
    // takes the new file with it if it comes before.
    interruptions_held held;
    place made;
    HANDLE handle = create_beside(dos_name, *to, made, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return whole_result::not_created;
    remove_if_interrupted(made);
    file fresh = system_access::adopt(reinterpret_cast<std::intptr_t>(handle));
    // 1. The whole new file on the disk before it takes the name.
    bool written = fresh.write(bytes.data(), bytes.size()) && fresh.flush_to_disk();
    written = fresh.close() && written;
    // 2. One move puts it in the old one's place.
    bool moved = written && ::MoveFileExW(wide_name(made.path()).c_str(), wide_name(to->path()).c_str(),
                                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!moved) ::DeleteFileW(wide_name(made.path()).c_str());
    remove_if_interrupted(std::nullopt);
    return moved ? whole_result::done : whole_result::not_written;
}

}  // namespace platform
