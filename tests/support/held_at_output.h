// A program held part way through its run with its files open, as a run
// behind a stopped pager is held: its standard output is a pipe that the
// test does not read, so the program waits in a write once the pipe and its
// own buffer are full (pixnote -av echoing a comment file of a megabyte),
// until the test lets it go.
#pragma once

#include "spawn.h"

#include <string>
#include <vector>

namespace test_support {

class held_at_output {
public:
    // `options` gives all but standard output, which is the pipe.
    held_at_output(const std::string& program, const std::vector<std::string>& arguments, spawn_options options);
    ~held_at_output();
    held_at_output(const held_at_output&) = delete;
    held_at_output& operator=(const held_at_output&) = delete;

    pid_t process() const { return child_; }
    // Reads standard output to its end, so the program goes on, and waits
    // for it: its exit status, or 128 + the signal that ended it.
    int release();

private:
    pid_t child_ = -1;
    int output_ = -1;
    int status_ = -1;
};

}  // namespace test_support
