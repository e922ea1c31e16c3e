// One-line hints on standard error where the DOS view hides the cause of a
// failure from a Linux operator: which variable maps a drive, which two
// entries make a name ambiguous, the system's reason for a refused open.
// They go beside the program's own message, which stays as it always was.
#pragma once

#include "platform.h"

#include <string>
#include <string_view>

namespace platform {

void hint_name_problem(std::string_view dos_name, const resolved& found);
// `reason` is the system's own text (permission denied, is a directory).
void hint_open_refused(std::string_view dos_name, const std::string& reason);
// A rewrite's copy that cannot be made in the host directory, and a swap
// that the directory refuses.
void hint_copy_refused(const std::string& directory, const std::string& reason);
void hint_swap_refused(const std::string& directory, const std::string& reason);

}  // namespace platform
