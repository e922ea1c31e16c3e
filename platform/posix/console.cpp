// The standard streams and the console on a POSIX terminal.
#include "../platform.h"
#include "terminal_locale.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <string>

namespace platform {

// Switches LC_CTYPE to the environment's locale just long enough to read its codeset, then
// restores the earlier one, so callers see no change.
bool locale_is_utf8()
{
    // Copied into a string because the next setlocale call may overwrite the storage behind the
    // returned pointer.
    std::string previous = std::setlocale(LC_CTYPE, nullptr);
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "")) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    }
    std::setlocale(LC_CTYPE, previous.c_str());
    return utf8;
}

namespace {

// The standard descriptors are the process's, not ours: never closed here.
file borrowed(int fd)
{
    // The returned file owns the duplicate and closes only that. If dup fails, -1 is adopted and
    // the file counts as not open.
    return file::adopt(::dup(fd));
}

output_stream make_console_stream(int fd, bool always_immediate)
{
    output_stream stream(borrowed(fd), output_stream::mode::text);
    bool terminal = ::isatty(fd) == 1;
    // Standard error gets true first even when redirected. The locale is asked for only on a real
    // terminal.
    stream.set_console(terminal || always_immediate, terminal && locale_is_utf8());
    return stream;
}

}  // namespace

input_stream& standard_input()
{
    static input_stream stream(borrowed(0));
    return stream;
}

output_stream& standard_output()
{
    static output_stream stream = make_console_stream(1, false);
    return stream;
}

output_stream& standard_error()
{
    static output_stream stream = make_console_stream(2, true);
    return stream;
}

bool standard_output_is_terminal() { return ::isatty(1) == 1; }

bool standard_input_is_terminal() { return ::isatty(0) == 1; }

void clear_screen()
{
    if (!standard_output_is_terminal()) return;
    output_stream& out = standard_output();
    out.flush();
    out.write("\x1b[H\x1b[2J");
    out.flush();
}

// Keeps the low 12 bits, 0 to 4095: process 5000 gives 904, so two processes can share a number.
int process_number() { return static_cast<int>(::getpid()) & 0xFFF; }

}  // namespace platform
