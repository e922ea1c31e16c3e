// The POSIX half's own use of the name matching.
#pragma once

#include "../platform.h"

namespace platform {

// Whether any entry of the place's directory matches its entry ignoring case.
bool taken_ignoring_case(const place& where);

// An entry the run made or removed at a host path, told to the listing
// kept of its directory.
void note_made(const std::string& path);
void note_gone(const std::string& path);

}  // namespace platform
