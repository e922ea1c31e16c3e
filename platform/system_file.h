// What each system's half gives the portable file class: closing a handle
// and locking or unlocking a byte range through it.
#pragma once

#include "platform.h"

#include <cstdint>

namespace platform::system_file {

// Closes the handle; false when the system reports that the close failed.
bool close(std::intptr_t handle);
// Locks (waiting no longer than lock_wait_milliseconds) or unlocks a range.
lock_failure lock_region(std::intptr_t handle, bool lock, std::int64_t offset, std::int64_t length);

}  // namespace platform::system_file
