// "--help" and "--version", as a Linux operator expects every command-line
// tool to answer them, and on Windows "/?" too, as the system's own
// commands answer it (on Linux "/?" is a name like any other).  Only the
// one argument alone is taken so: every other command line, "--help"
// beside a name among them, goes to the program as before, since batch
// files rely on it.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

// The kit's name, as its manual pages' footers carry it.
inline constexpr const char* kit_name = "GIF note kit";
// The version of the kit, from its build.
const char* kit_version();

// How a drive letter in a name is found, a line of the help of a program
// that opens files: the directory that DOSDRIVE_D names on Linux, the
// system's own drive D: on Windows.
extern const char* const drive_help;

// When the command line is "--help" (on Windows also "/?") or "--version"
// alone, writes `usage`, or the line "PROGRAM (GIF note kit) VERSION", to
// standard output and gives the run's status: 0, or 1 when the text could
// not be written.  Otherwise nothing, and the program goes on.  The screen
// is never cleared.
std::optional<int> answer_help_or_version(int argc, char** argv, const char* program, std::string_view usage);

}  // namespace platform
