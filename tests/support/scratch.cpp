/*
 * Gives tests a private directory that lives as long as its object, a way to work inside one and
 * return, and helpers to list files and show bytes. Listing and removal both leave out "." and
 * "..", without which the recursive removal would climb out of its tree.
 */
#include <filesystem>
#include "scratch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace test_support {

namespace {

// lstat keeps a symbolic link from being followed: the link goes, its target stays. A directory is
// first made accessible to its owner, so that one a test locked can be emptied. Names are gathered
// and the directory closed before recursing, so deep trees hold no chain of open descriptors.
void remove_tree(const std::string& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* dir = ::opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(dir);
            for (auto& name : names) remove_tree(path + "/" + name);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

}  // namespace

scratch_dir::scratch_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kit-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp writes the chosen name over the six X's, hence the writable, zero-terminated copy of
    // the pattern.
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

scratch_dir::~scratch_dir() { remove_tree(path_); }

inside::inside(const std::string& directory)
{
    char here[4096];
    if (!::getcwd(here, sizeof here)) throw std::runtime_error("getcwd failed");
    previous_ = here;
    if (::chdir(directory.c_str()) != 0) throw std::runtime_error("chdir failed");
}

inside::~inside()
{
    // A destructor cannot usefully throw, and going on would run later tests in the wrong
    // directory.
    if (::chdir(previous_.c_str()) != 0) std::abort();
}

// Looks at the name itself, so a dangling symbolic link counts as existing.
bool file_exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> names_in(const std::string& path)
{
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, just as an empty one does.
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string list_dir(const std::string& path)
{
    std::string out;
    for (auto& name : names_in(path)) out += (out.empty() ? "" : " ") + name;
    return out;
}

std::string escaped(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        // The backslash is doubled so that a newline, shown as \n, differs from a backslash
        // followed by n, shown as \\n. The unsigned type keeps byte 0xE9 at 233, which prints as
        // \xe9.
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c < 32 || c > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out;
}

std::string runnable_by_anyone(const std::string& program, const scratch_dir& tools)
{
    std::string copy = tools / std::filesystem::path(program).filename().string();
    // mkdtemp makes the directory with mode 0700, which would keep other users out.
    if (::chmod(tools.path().c_str(), 0755) != 0) return program;
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    if (::chmod(copy.c_str(), 0755) != 0) return program;
    return copy;
}

}  // namespace test_support
