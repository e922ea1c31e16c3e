// The words for a system error code of the Windows half, as the Linux half
// words the same faults.
#pragma once

#include <string>

namespace platform {

std::string reason_of(unsigned long error);

}  // namespace platform
