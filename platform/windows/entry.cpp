// Where a program starts on Windows.  The C runtime's own narrow arguments
// come through the ANSI code page's best fit, which turns a fullwidth
// backslash into '\' and a dotless i into 'I': a name a batch file checked
// as harmless would reach another file or pass the GIF name test.  The C
// runtime calls this wide entry instead (-municode), with the command line
// as the system holds it, and the program's kit_main gets its arguments in
// CP437, exactly.
#include "platform/program.h"
#include "wide.h"

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(platform::cp437_of(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return kit_main(argc, pointers.data());
}
