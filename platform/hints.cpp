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

// Built by appending: GCC 12 at -O3 warns falsely about overlap in
// "literal" + string.
std::string quoted(std::string_view dos_name)
{
    std::string text = "\"";
    text.append(dos_name);
    text += '"';
    return text;
}

}  // namespace

void hint_name_problem(std::string_view dos_name, const resolved& found)
{
    if (found.problem == name_problem::unmapped_drive) {
        std::string line = "DOSDRIVE_";
        line += found.drive;
        line += " is not set: it names the directory of drive ";
        line += found.drive;
        line += ":\n";
        hint(line);
    } else if (found.problem == name_problem::ambiguous) {
        hint(quoted(dos_name) + " is ambiguous: " + found.clash[0] + " and " + found.clash[1] +
             " differ only in case\n");
    }
}

void hint_open_refused(std::string_view dos_name, const std::string& reason)
{
    hint(quoted(dos_name) + " could not be opened: " + reason + "\n");
}

namespace {

std::string shown_directory(const std::string& directory) { return directory.empty() ? "." : directory; }

}  // namespace

void hint_copy_refused(const std::string& directory, const std::string& reason)
{
    hint("the new copy cannot be made in " + shown_directory(directory) + ": " + reason + "\n");
}

void hint_swap_refused(const std::string& directory, const std::string& reason)
{
    hint("the new copy cannot be swapped in within " + shown_directory(directory) + ": " + reason + "\n");
}

}  // namespace platform
