/*
 * Matches the sole argument against two fixed options and turns the result of the final flush into
 * the run's status.
 */
#include "about.h"
#include "streams.h"

#include <cstring>

namespace platform {

const char* kit_version() { return KIT_VERSION; }

std::optional<int> answer_help_or_version(int argc, char** argv, const char* program, const char* usage)
{
    // argc counts the program's name too, so 2 means one argument.
    if (argc != 2) return std::nullopt;
    output_stream& out = standard_output();
    if (std::strcmp(argv[1], "--help") == 0)
        out.write(usage);
    else if (std::strcmp(argv[1], "--version") == 0)
        out.print("%s (%s) %s\n", program, kit_name, kit_version());
    else
        return std::nullopt;
    return out.flush() ? 0 : 1;
}

}  // namespace platform
