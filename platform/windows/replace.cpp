// The rewrite's copy and swap on Windows: a copy made exclusively beside
// the GIF, which a stop removes, and the system's replace-file call, which
// puts it in the GIF's place in one step and gives it the GIF's security
// descriptor and attributes.
#include "../internal.h"
#include "../replacement.h"
#include "failure.h"
#include "files.h"
#include "wide.h"

#include <windows.h>

#include <string>

namespace platform {

replacement::replacement(const place& original, namer name_for) : original_(original), name_for_(std::move(name_for))
{
}

replacement::~replacement()
{
    // The stop handler first: once it lets go, nothing removes a name
    // that another run's fresh copy may take.
    if (armed_) remove_if_interrupted(std::nullopt);
    take_back();
}

void replacement::take_back()
{
    if (named_ && copy_identity_ && identity_of(original_.directory + copy_entry_) == copy_identity_)
        (void)remove_file(place{original_.directory, copy_entry_});
    named_ = false;
}

file replacement::create()
{
    for (;;) {
        copy_entry_ = name_for_(purpose::copy);
        if (copy_entry_.empty()) {
            note_failure("every temporary name is taken");
            return file();
        }
        file copy;
        {
            // A stop from the creation to the swap takes the copy with it.
            interruptions_held held;
            copy = create_exclusive(place{original_.directory, copy_entry_});
            if (copy.is_open()) {
                copy_identity_ = copy.identity();
                named_ = armed_ = true;
                remove_if_interrupted(place{original_.directory, copy_entry_});
            }
        }
        if (copy.is_open()) return copy;
        // The open kept the system's reason for the hint.
        if (copy.why() != open_failure::exists) return file();
    }
}

// The replace-file call carries the GIF's security descriptor and
// attributes over to the copy itself.
replace_result replacement::give_access(file&, const file&) { return replace_result::done; }

replace_result replacement::commit(file& copy, file& original, const std::function<bool()>& unchanged)
{
    // A stop waits from here on: the swap is completed or taken back first.
    interruptions_held held;
    if (!copy.close()) {
        take_back();
        return replace_result::not_closed;
    }
    // 1. The last checks.
    if (!unchanged()) {
        take_back();
        return replace_result::changed;
    }
    // 2. The GIF goes to a backup name in the same call, which the system
    //    leaves where it was if the call fails part way.
    for (;;) {
        aside_entry_ = name_for_(purpose::aside);
        if (aside_entry_.empty()) {
            take_back();
            return replace_result::not_put_aside;
        }
        if (!exists(original_.directory + aside_entry_)) break;
    }
    std::wstring gif = wide_name(original_.path());
    std::wstring new_gif = wide_name(original_.directory + copy_entry_);
    std::wstring backup = wide_name(original_.directory + aside_entry_);
    // The call refuses a read-only GIF: the attribute is off for the
    // call, and on again on the new GIF (or the old one, if it stays).
    DWORD attributes = ::GetFileAttributesW(gif.c_str());
    bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (read_only) ::SetFileAttributesW(gif.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    BOOL replaced = ::ReplaceFileW(gif.c_str(), new_gif.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                                   nullptr, nullptr);
    DWORD error = replaced ? ERROR_SUCCESS : ::GetLastError();
    if (read_only) {
        DWORD now = ::GetFileAttributesW(gif.c_str());
        if (now != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(gif.c_str(), now | FILE_ATTRIBUTE_READONLY);
    }
    if (!replaced) {
        note_failure(error);
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The GIF went to the backup name and the copy could not
            // follow: the GIF back to exactly the name it had.
            if (!::MoveFileExW(backup.c_str(), gif.c_str(), 0))
                named_ = false;
            else if (read_only)
                ::SetFileAttributesW(gif.c_str(), attributes);
            take_back();
            return replace_result::not_put_in;
        }
        take_back();
        return error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ? replace_result::not_put_in : replace_result::not_put_aside;
    }
    named_ = false;
    remove_if_interrupted(std::nullopt);
    armed_ = false;
    // 3. What went aside must be the GIF this run read: a file another
    //    program put there goes back.
    if (identity_of(original_.directory + aside_entry_) != original.identity()) {
        (void)::ReplaceFileW(gif.c_str(), backup.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
        return replace_result::changed;
    }
    // 4. The old GIF goes.
    original.close();
    (void)remove_file(place{original_.directory, aside_entry_});
    return replace_result::done;
}

replace_result replacement::put_in_by_renames(file&) { return replace_result::not_put_aside; }

// Windows's own names ignore case: one file has one name.
bool has_case_twin(const place&, std::string_view) { return false; }

// The file system keeps its names itself, each change to them logged.
bool flush_directory(const place&) { return true; }

}  // namespace platform
