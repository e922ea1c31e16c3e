#include "hints.h"

#include <string>

namespace platform {

namespace {

// A name resolved more than once in a run gives its hint once.
void hint(const std::string& line)
{
    static std::string last;
    if (line == last) return;
    last = line;
    output_stream& err = standard_error();
    err.write(line);
    err.flush();
}

std::string quoted(std::string_view dos_name) { return "\"" + std::string(dos_name) + "\""; }

}  // namespace

void hint_name_problem(std::string_view dos_name, const resolved& found)
{
    if (found.problem == name_problem::unmapped_drive) {
        std::string drive(1, found.drive);
        hint("DOSDRIVE_" + drive + " is not set: it names the directory of drive " + drive + ":\n");
    } else if (found.problem == name_problem::ambiguous) {
        hint(quoted(dos_name) + " is ambiguous: " + found.clash[0] + " and " + found.clash[1] +
             " differ only in case\n");
    }
}

void hint_open_refused(std::string_view dos_name, const char* reason)
{
    hint(quoted(dos_name) + " could not be opened: " + reason + "\n");
}

}  // namespace platform
