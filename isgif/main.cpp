// isgif: tells a batch file, by the exit status alone, whether a name names
// a GIF picture.  It judges the name only: nothing is opened or printed.
#include "platform/about.h"
#include "platform/ascii.h"
#include "platform/program.h"

#include <cstring>

namespace {

constexpr const char* usage =
    "Usage: isgif NAME\n"
    "Ends with status 0 when NAME holds \".GIF\" (in any case), with status 1\n"
    "when it does not or when there is no NAME.  It prints nothing and opens\n"
    "nothing: a batch file tests the status.\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "Example: isgif SUNSET.GIF && echo a GIF name\n"
    "Manual: man isgif (isgif.txt beside isgif.exe on Windows)\n";

}  // namespace

int kit_main(int argc, char** argv)
{
    if (auto answered = platform::answer_help_or_version(argc, argv, "isgif", usage)) return *answered;
    if (argc < 2) return 1;

    // Upper-case in place, the letters a to z only, as DOS's strupr did.
    platform::make_ascii_upper(argv[1], std::strlen(argv[1]));

    return std::strstr(argv[1], ".GIF") ? 0 : 1;
}
