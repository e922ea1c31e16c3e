#include "platform/about.h"
#include "platform/streams.h"

#include <cstring>

namespace platform {

const char* kit_version() { return KIT_VERSION; }

// The build says which system's words the help speaks (platform's
// CMakeLists.txt): the one thing of this file that differs between them.
namespace {
constexpr bool windows_words = KIT_WINDOWS_HELP;
}  // namespace

const char* const drive_help =
    windows_words ? "Drive D: is the system's drive D: (SUBST or NET USE give it a folder).\n"
                  : "Drive D: is the directory that DOSDRIVE_D names (export DOSDRIVE_D=/srv/bbs).\n";

std::optional<int> answer_help_or_version(int argc, char** argv, const char* program, std::string_view usage)
{
    if (argc != 2) return std::nullopt;
    output_stream& out = standard_output();
    if (std::strcmp(argv[1], "--help") == 0 || (windows_words && std::strcmp(argv[1], "/?") == 0))
        out.write(usage);
    else if (std::strcmp(argv[1], "--version") == 0)
        out.print("%s (%s) %s\n", program, kit_name, kit_version());
    else
        return std::nullopt;
    return out.flush() ? 0 : 1;
}

}  // namespace platform
