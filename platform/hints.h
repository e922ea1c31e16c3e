// One-line hints on standard error where the DOS view hides the cause of a
// failure from a Linux operator: which variable maps a drive, which two
// entries make a name ambiguous, the system's reason for a refused open,
// the host directory that refused pixnote's copy or rename, where a
// missing file was looked for.  They go beside the program's own message,
// which stays as it always was.
#pragma once

#include "platform.h"

#include <string>
#include <string_view>

namespace platform {

void hint_name_problem(std::string_view dos_name, const resolved& found);
// `reason` is the system's own text (permission denied, is a directory).
void hint_open_refused(std::string_view dos_name, const std::string& reason);

// A drive whose variable names a directory that is not there.
void hint_drive_missing(char drive, const std::string& directory);

// The hint for no new file made in a directory: its DOS name ("" for the
// current directory), its host path ("" likewise) and the system's reason.
// Given as the line, for the program to write behind its own message once
// it has closed its files: a run out of descriptors has one again then.
std::string directory_refused_hint(std::string_view dos_directory, const std::string& host_directory,
                                   const std::string& reason);
// The hint for a rename from `from` to `to` in that directory that failed.
std::string rename_refused_hint(std::string_view from, std::string_view to, std::string_view dos_directory,
                                const std::string& host_directory, const std::string& reason);

// A file the program needs, such as the database, could not be opened:
// when it is not there, says where it was looked for.  A file that is there
// and refused the open had its reason from the open itself.
void hint_if_missing(std::string_view dos_name);

// A name such as D:PICSCAT.GIF that names nothing: on a system whose shell
// takes the backslashes out of a name that is not quoted, says to quote it.
void hint_if_backslashes_lost(std::string_view name);

// For the halves: the line for a missing file, with its host path.
void hint_missing_at(std::string_view dos_name, const std::string& host_path);
// For the halves: whether a name has the look of D:\PICS\CAT.GIF typed
// without quotes, a drive and then no separator at all.
bool looks_unquoted(std::string_view name);
// For the halves: the line that says to quote it.
void hint_quote(std::string_view name);

}  // namespace platform
