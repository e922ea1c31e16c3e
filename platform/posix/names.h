// The POSIX half's own use of the name matching.
#pragma once

#include "../platform.h"

namespace platform {

// Whether any entry of the place's directory matches its entry ignoring case.
bool taken_ignoring_case(const place& where);

}  // namespace platform
