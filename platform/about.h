// "--help" and "--version", as a Linux operator expects every command-line
// tool to answer them.  Only the one argument alone is taken so: every
// other command line, "--help" beside a name among them, is the program's
// own as it always was, since batch files rely on it.
#pragma once

#include <optional>

namespace platform {

// The kit's name, as its manual pages' footers carry it.
inline constexpr const char* kit_name = "GIF note kit";
// The version of the kit, from its build.
const char* kit_version();

// When the command line is "--help" or "--version" alone, writes `usage`,
// or the line "PROGRAM (GIF note kit) VERSION", to standard output and
// gives the run's status: 0, or 1 when the text could not be written.
// Otherwise nothing, and the program goes on.  The screen is never cleared.
std::optional<int> answer_help_or_version(int argc, char** argv, const char* program, const char* usage);

}  // namespace platform
