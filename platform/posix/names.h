// What the POSIX half's files share: the name matching, and the words for
// an open the system refused.
#pragma once

#include "../platform.h"

#include <string>

namespace platform {

// Whether any entry of the place's directory matches its entry ignoring case.
bool taken_ignoring_case(const place& where);

// The system's reason for a refused open (an errno), in the words both
// halves use.
std::string refusal_reason(int error);
inline constexpr const char* not_a_regular_file = "it is not a regular file";

}  // namespace platform
