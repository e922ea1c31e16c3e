// The Linux half's listings of directories, for matching names ignoring
// case: a directory is read once a run and its listing kept.  Where the
// run asked for them and the system reports every change to a directory
// (a local file system), the kept listing follows those reports and is the
// directory as it is now.  Elsewhere a look that must see the present state
// asks a local file system for each spelling of a name that has few, and
// otherwise reads the directory again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::listing {

// What a look at a directory must see: the entries as the run last knew
// them, or as they are now.
enum class view { as_last_known, as_it_is_now };

// The entries of `directory` ("" is the current one, otherwise ending in a
// separator) that match `name` ignoring ASCII case, in name order; false
// when the directory cannot be listed (one we may pass through only).
bool matching(const std::string& directory, std::string_view name, view how, std::vector<std::string>& found);

// The run's own changes, so that a kept listing stays true without a read.
void note_added(const std::string& directory, std::string_view entry);
void note_removed(const std::string& directory, std::string_view entry);

// Whether listings read from here on take the system's reports of their
// directories' changes; every kept listing is forgotten.
void use_reports(bool use);

}  // namespace platform::listing
