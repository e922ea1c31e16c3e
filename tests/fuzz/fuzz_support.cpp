#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fuzz_support {

namespace {

std::string work_directory;

// A run that ends normally takes its directory with it; one that stops on
// a finding leaves it for a look.
void remove_work_directory()
{
    std::error_code ignored;
    if (!work_directory.empty()) std::filesystem::remove_all(work_directory, ignored);
}

}  // namespace

void enter_work_directory()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kit-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) fail("cannot make a working directory");
    work_directory = pattern;
    std::atexit(remove_work_directory);
    // Drive letters must not lead a database path out of the directory.
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
        char name[] = "DOSDRIVE_X";
        name[9] = drive;
        unsetenv(name);
    }
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) fail("cannot send standard output to /dev/null");
    close(null);
}

void write_file(const std::string& name, const std::string& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) fail("cannot write a working file");
}

std::string read_file(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fail(const char* what)
{
    std::fprintf(stderr, "\n*** %s\n", what);
    std::abort();
}

std::string text_stream(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace fuzz_support
