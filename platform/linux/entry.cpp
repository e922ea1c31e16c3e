// Where a program starts on Linux.  A program started with descriptor 0, 1
// or 2 closed (cron, a careless batch job) would give that number to the
// first file it opens, and its messages would go into the file: the null
// device takes each closed one's place first.  Then the program's own
// kit_main runs.
#include "platform/program.h"
#include "shared.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <string_view>

namespace {

void open_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int null = ::open("/dev/null", O_RDWR);
        // open gives the lowest free number: this one, as the lower ones are open.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    open_closed_standard_descriptors();
    // The programs take their arguments in CP437, as on DOS: a name typed
    // in the locale's character set (CAFÉ.GIF in UTF-8) is converted, byte
    // by byte where a character has no CP437 form it stays as it was.
    // An argument in ASCII (most, and every one of a batch of DOS names)
    // is the same in CP437, and is passed on as the system gave it.
    // A deque keeps each converted argument where it is as more are added.
    std::deque<std::string> converted;
    for (int index = 0; index < argc; ++index) {
        std::string_view argument = argv[index];
        if (std::all_of(argument.begin(), argument.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            continue;
        converted.push_back(platform::host_to_cp437(argument));
        argv[index] = converted.back().data();
    }
    return kit_main(argc, argv);
}
