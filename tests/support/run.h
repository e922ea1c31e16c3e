// Running a built program as a batch file would: arguments, a directory,
// standard input fed from bytes (or a file), both outputs captured.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct run_options {
    std::string directory;                        // empty: the current one
    std::string input;                            // fed on standard input
    std::string input_file;                       // or this file (e.g. /dev/null)
    std::string output_file;                      // standard output to this file instead (e.g. /dev/full)
    std::map<std::string, std::string> environment;  // added to, or replacing, ours
    std::vector<std::string> unset;               // taken out of ours
    int timeout_seconds = 30;
    std::function<void()> in_child;               // done in the child just before the program starts
};

struct run_result {
    int status = -1;        // exit status, or 128 + signal; -1 when it could not be waited for
    std::string out;        // standard output's bytes
    std::string err;        // standard error's bytes
};

run_result run(const std::string& program, const std::vector<std::string>& arguments,
               const run_options& options = {});

// For in_child: a limit of `bytes` on the size of the files the program
// writes, as a quota or ulimit -f sets, with SIGXFSZ at its default, which
// ends a program that writes past the limit.
std::function<void()> file_size_limit(std::int64_t bytes);
// For in_child: the program runs as this user and group, in no other
// group, as a board's user who is not root (status 125 where it cannot).
std::function<void()> as_user(unsigned user, unsigned group);

}  // namespace test_support
