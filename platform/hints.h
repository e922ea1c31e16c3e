// One-line hints on standard error where the DOS view hides the cause of a
// failure from a Linux operator: the host directory that refused pixnote's
// copy or rename, where a missing file was looked for, a name whose
// backslashes the shell took out.  They go beside the program's own
// message, which stays as it always was.  (The hints the platform gives by
// itself, for an unmapped drive or a name that matches two files, come
// with the open that meets them.)
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The hint for no new file made in a directory: its DOS name ("" for the
// current directory), its host path ("" likewise) and the system's reason.
// Given as the line, for the program to write behind its own message once
// it has closed its files: a run out of descriptors has one again then.
std::string directory_refused_hint(std::string_view dos_directory, const std::string& host_directory,
                                   const std::string& reason);
// The hint for a rename from `from` to `to` in that directory that failed.
std::string rename_refused_hint(std::string_view from, std::string_view to, std::string_view dos_directory,
                                const std::string& host_directory, const std::string& reason);

// The hint for a copy that could not be written, flushed or closed there.
std::string write_refused_hint(std::string_view dos_directory, const std::string& host_directory,
                               const std::string& reason);
// The hint for a copy that cannot have the GIF's owner, group or rights.
std::string access_refused_hint(std::string_view dos_directory, const std::string& host_directory,
                                const std::string& reason);
// The hint for a directory whose names did not reach the disk, so that a
// swap made there was undone.
std::string directory_not_flushed_hint(std::string_view dos_directory, const std::string& host_directory,
                                       const std::string& reason);
// The line for a file that stays under `entry` after a rewrite, and why:
// `what` says which file it is.
std::string left_behind_hint(std::string_view entry, std::string_view what, std::string_view dos_directory,
                             const std::string& host_directory, const std::string& reason);

// A file the program needs, such as the database, could not be opened:
// when it is not there, says where it was looked for.  A file that is there
// and refused the open had its reason from the open itself.
void hint_if_missing(std::string_view dos_name);

// A name such as D:PICSCAT.GIF that names nothing: on a system whose shell
// takes the backslashes out of a name that is not quoted, says to quote it.
void hint_if_backslashes_lost(std::string_view name);

}  // namespace platform
