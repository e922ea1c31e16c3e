// The bounded wait, on the monotonic clock of the C++ library, which
// neither a change of the time of day nor the system's tick moves; the
// pause itself is the system half's.
#include "platform/this_process.h"

namespace platform {

bounded_wait::bounded_wait(int milliseconds)
    : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds))
{
}

bool bounded_wait::over() const { return std::chrono::steady_clock::now() >= end_; }

bool bounded_wait::pause(int milliseconds)
{
    if (over()) return false;
    pause_milliseconds(milliseconds);
    return true;
}

}  // namespace platform
