// What each system's half gives the portable file class (closing a handle,
// locking or unlocking a byte range through it), and the one name rule
// both halves' replace_whole keeps.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::system_file {

// Closes the handle; false when the system reports that the close failed.
bool close(std::intptr_t handle);
// Locks (waiting no longer than lock_wait_milliseconds) or unlocks a range.
lock_failure lock_region(std::intptr_t handle, bool lock, std::int64_t offset, std::int64_t length);

// The new file that replaces `entry` (replace_whole) lies beside it under
// this name: the process number tells runs apart, the attempt moves past
// names in use.
inline constexpr int most_replacement_names = 100;
inline std::string replacement_name(std::string_view entry, int attempt)
{
    return std::string(entry) + "." + std::to_string(process_number()) + "." + std::to_string(attempt);
}

}  // namespace platform::system_file
