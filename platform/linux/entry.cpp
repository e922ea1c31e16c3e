// Where a program starts on Linux.  A program started with descriptor 0, 1
// or 2 closed (cron, a careless batch job) would give that number to the
// first file it opens, and its messages would go into the file: the null
// device takes each closed one's place first.  Then the program's own
// kit_main runs.
#include "../program.h"
#include "shared.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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
    std::vector<std::string> converted;
    std::vector<char*> arguments;
    converted.reserve(static_cast<std::size_t>(argc));
    for (int index = 0; index < argc; ++index) converted.push_back(platform::host_to_cp437(argv[index]));
    for (std::string& argument : converted) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    return kit_main(argc, arguments.data());
}
