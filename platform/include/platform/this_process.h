// The running program's own: the number that tells runs apart, where it
// runs, and the one bounded wait of every lock and retry.
#pragma once

#include <chrono>
#include <string>

namespace platform {

// The number that tells concurrent runs apart in temporary names: the low
// 12 bits of the process id, 0 to 4095.
int process_number();

// The host path of the current directory, for a message that says where a
// file was looked for; empty when the system cannot tell.
std::string current_directory();

// Waits that long.
void pause_milliseconds(int milliseconds);

// A lock held by another node (a record's, a rewrite's, a directory's
// renames) is waited for this long, then the lock fails: a node that hung
// holding it must not hang every node behind it.  The same on every system.
inline constexpr int lock_wait_milliseconds = 10000;

// The one bounded wait of every lock and retry: it ends once `milliseconds`
// have passed on the monotonic clock, however long each pause between two
// attempts lasts (a Windows pause lasts to the next tick of the system).
//
//     platform::bounded_wait wait;
//     while (!attempt())
//         if (!wait.pause(retry_milliseconds)) return busy;
class bounded_wait {
public:
    explicit bounded_wait(int milliseconds = lock_wait_milliseconds);
    // Whether the time is up.
    bool over() const;
    // Pauses `milliseconds` and says true; says false at once, with no
    // pause, when the time is up.
    bool pause(int milliseconds);

private:
    std::chrono::steady_clock::time_point end_;
};

}  // namespace platform
