// What the Linux half's files share: the name matching, and the words for
// an open the system refused.
#pragma once

#include "../internal.h"

#include <string>

namespace platform {

// Names in the host's character set (host_names.cpp): a CP437 name spelled
// as the host spells it and back (what does not convert stays as it is),
// the upper-case partner of a CP437 letter and the reverse, and the key by
// which DOS compares a host name with others, case ignored.
std::string host_to_cp437(std::string_view host);
std::string cp437_to_host(std::string_view cp437);
unsigned char dos_fold(unsigned char byte);
unsigned char dos_unfold(unsigned char byte);
std::string dos_key(std::string_view host_name);

// Whether any entry of the place's directory matches its entry ignoring case.
bool taken_ignoring_case(const place& where);

// The hints for a name that leads nowhere a missing file's message can
// say: its drive's directory is not there, or its backslashes were lost.
void hint_where_it_leads(hints& noted, std::string_view dos_name, const resolved& found);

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


}  // namespace platform
