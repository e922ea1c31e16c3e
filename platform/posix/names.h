// The POSIX half's own use of the name matching.
#pragma once

#include "../platform.h"

namespace platform {

// Whether any entry of the place's directory matches its entry ignoring case.
bool taken_ignoring_case(const place& where);

// Keeps a failed call's error for last_failure_reason().
void note_failure(int error);
// Keeps a reason the system has no error for (an append-only directory).
void note_failure(const char* reason);

}  // namespace platform
