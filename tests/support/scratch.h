// Throwaway directories and whole-file reads and writes for tests.
#pragma once

#include "file_bytes.h"

#include <string>
#include <vector>

namespace test_support {

// A fresh directory under the system's temporary area, removed with
// everything in it when the object goes.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs the enclosed code with the scratch directory as the current one.
class inside {
public:
    explicit inside(const std::string& directory);
    ~inside();
    inside(const inside&) = delete;
    inside& operator=(const inside&) = delete;

private:
    std::string previous_;
};

bool file_exists(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> names_in(const std::string& path);
// The same names in one line, a space between them.
std::string list_dir(const std::string& path);

// Printable form of bytes for failure messages: \r, \n, \xNN.
std::string escaped(const std::string& bytes);

// A copy of `program` in `tools`, which anyone may enter and run: the build
// tree may be private to root, and a test runs the program as another user.
std::string runnable_by_anyone(const std::string& program, const scratch_dir& tools);

}  // namespace test_support
