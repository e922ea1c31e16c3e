// What the Linux half's files share: the name matching, and the words for
// an open the system refused.
#pragma once

#include "../internal.h"

#include <string>

namespace platform {

// Whether any entry of the place's directory matches its entry ignoring case.
bool taken_ignoring_case(const place& where);

// The hints for a name that leads nowhere a missing file's message can
// say: its drive's directory is not there, or its backslashes were lost.
void hint_where_it_leads(std::string_view dos_name, const resolved& found);

// A short lock on the renames in a file's directory: a swap without the
// exchange holds it exclusively across its rename, and a run that finds
// its file missing takes it shared to wait out a swap in progress there.
class rename_lock {
public:
    rename_lock(const place& where, bool exclusive);
    ~rename_lock();
    rename_lock(const rename_lock&) = delete;
    rename_lock& operator=(const rename_lock&) = delete;

private:
    int handle_ = -1;
};

// The system's reason for a refused open (an errno), in the words both
// halves use.
std::string refusal_reason(int error);
inline constexpr const char* not_a_regular_file = "it is not a regular file";

// An entry the run made at a host path, told to the listing kept of its
// directory.
void note_made(const std::string& path);

}  // namespace platform
