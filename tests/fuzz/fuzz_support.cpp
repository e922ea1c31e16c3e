#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// AddressSanitizer's fill of every new block with a pattern finds nothing
// the shadow memory does not, and costs a memset of each run's buffers.
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=0"; }

namespace fuzz_support {

void keep_io_buffer(pixnote_buffer& buffer, bool give)
{
    static pixnote_buffer kept;
    if (give) {
        if (kept) buffer = std::move(kept);
    } else {
        kept = std::move(buffer);
    }
}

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
    // A memory file system where there is one, so the database search runs
    // on files with no disk below them.
    const char* base = std::getenv("TMPDIR");
    std::string parent = base && *base ? base : "/tmp";
    if (!base && access("/dev/shm", W_OK) == 0) parent = "/dev/shm";
    std::string pattern = parent + "/kit-fuzz-XXXXXX";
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

bool holds_text(const std::string& shown, std::size_t at, const std::string& bytes)
{
    for (std::size_t from = 0; from < bytes.size();) {
        std::size_t line_feed = bytes.find('\n', from);
        std::size_t n = (line_feed == std::string::npos ? bytes.size() : line_feed) - from;
        if (shown.compare(at, n, bytes, from, n) != 0) return false;
        at += n;
        from += n;
        if (line_feed == std::string::npos) break;
        if (shown.compare(at, 2, "\r\n") != 0) return false;
        at += 2;
        ++from;
    }
    return at == shown.size();
}

}  // namespace fuzz_support
