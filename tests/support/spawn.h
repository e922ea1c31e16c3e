// Starting a built program in a child process, the one way every test
// does it: its directory, its standard descriptors, its environment, and
// whatever else the child must do before the program takes its place.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct spawn_options {
    std::string directory;                            // empty: the current one
    std::map<std::string, std::string> environment;   // added to, or replacing, ours
    std::vector<std::string> unset;                   // taken out of ours
    // Standard input, output and error, by number: a descriptor of ours
    // (such as a pipe's end), or else a file, opened for reading as input
    // and made or emptied for writing as output or error.  With neither the
    // program has ours.  Every other descriptor is closed.
    int descriptors[3] = {-1, -1, -1};
    std::string files[3];
    // Standard descriptors the program starts without, as a job started
    // from cron may.
    std::vector<int> closed;
    // A command the program is run through (such as unshare -p -f).
    std::vector<std::string> prefix;
    // The program's arguments made in the child instead, for those that
    // hold its own process id.
    std::function<std::vector<std::string>()> arguments_in_child;
    // Done in the child last, just before the program starts: a resource
    // limit, a terminal of its own.
    std::function<void()> in_child;
};

// Starts `program` with `arguments`; the child's process id.  A child that
// cannot be set up ends with status 125, one whose program cannot be
// started with 127.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const spawn_options& options = {});

// Waits for the child to end: its exit status, or 128 + the signal that
// ended it; -1 when it cannot be waited for.
int wait_for_end(pid_t child);

}  // namespace test_support
