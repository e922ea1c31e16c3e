// isgif: tells a batch file, by the exit status alone, whether a name names
// a GIF picture.  It judges the name only: nothing is opened or printed.
#include "ascii.h"

#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2) return 1;

    // Upper-case in place, the letters a to z only, as DOS's strupr did.
    platform::make_ascii_upper(argv[1], std::strlen(argv[1]));

    return std::strstr(argv[1], ".GIF") ? 0 : 1;
}
