// The Windows half's own record of the last create or rename that failed,
// for last_failure_reason().
#pragma once

namespace platform {

// Keeps the system's error code of a failed call.
void note_failure(unsigned long error);
// Keeps a reason the system has no error code for.
void note_failure(const char* reason);

}  // namespace platform
