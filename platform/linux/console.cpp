// The standard streams and the console on a Linux terminal.
#include "platform/console.h"
#include "../internal.h"
#include "terminal_locale.h"

#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

namespace {

terminal_locale find_terminal_locale()
{
    terminal_locale found;
    std::string previous = std::setlocale(LC_CTYPE, nullptr);
    // A locale that is not installed leaves the C locale, and the bytes CP437.
    if (std::setlocale(LC_CTYPE, "")) {
        const char* codeset = nl_langinfo(CODESET);
        found.codeset = codeset ? codeset : "";
    }
    std::setlocale(LC_CTYPE, previous.c_str());

    const std::string& name = found.codeset;
    if (name == "UTF-8" || name == "utf8") {
        found.encoding = terminal_encoding::utf8;
    } else if (!name.empty() && name != "ANSI_X3.4-1968" && name != "ASCII" && name != "US-ASCII") {
        // A set iconv cannot convert to is taken as the C locale's.
        iconv_t probe = ::iconv_open(name.c_str(), "UTF-8");
        if (probe != reinterpret_cast<iconv_t>(-1)) {
            ::iconv_close(probe);
            found.encoding = terminal_encoding::converted;
        }
    }
    return found;
}

// The terminal's bytes for one character given as UTF-8, or nothing when
// its set lacks the character.
std::optional<std::string> convert_one(iconv_t to_terminal, std::string_view character)
{
    ::iconv(to_terminal, nullptr, nullptr, nullptr, nullptr);
    std::string in(character);
    char out[32];
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out;
    std::size_t out_left = sizeof out;
    if (::iconv(to_terminal, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1))
        return std::nullopt;
    // A set that shifts between alphabets shifts back after each character.
    if (::iconv(to_terminal, nullptr, nullptr, &out_at, &out_left) == static_cast<std::size_t>(-1))
        return std::nullopt;
    return std::string(out, static_cast<std::size_t>(out_at - out));
}

const terminal_charset& converted_charset()
{
    static const terminal_charset charset = [] {
        iconv_t to_terminal = ::iconv_open(the_terminal_locale().codeset.c_str(), "UTF-8");
        terminal_charset made = converted_terminal(
            [to_terminal](std::string_view character) { return convert_one(to_terminal, character); });
        ::iconv_close(to_terminal);
        return made;
    }();
    return charset;
}

const terminal_charset& charset_of_terminal()
{
    switch (the_terminal_locale().encoding) {
    case terminal_encoding::utf8:
        return utf8_terminal();
    case terminal_encoding::converted:
        return converted_charset();
    case terminal_encoding::cp437:
        break;
    }
    return cp437_terminal();
}

// The standard descriptors are the process's, not ours: never closed here.
file duplicate_of(int fd)
{
    return system_access::adopt(::dup(fd));
}

output_stream make_console_stream(int fd, bool immediate)
{
    output_stream stream(duplicate_of(fd), output_stream::mode::text);
    bool terminal = ::isatty(fd) == 1;
    system_access::set_console(stream, immediate, terminal ? &charset_of_terminal() : nullptr);
    return stream;
}

}  // namespace

const terminal_locale& the_terminal_locale()
{
    static const terminal_locale found = find_terminal_locale();
    return found;
}

output_stream& standard_output()
{
    static output_stream stream = make_console_stream(1, false);
    return stream;
}

output_stream& standard_error()
{
    static output_stream stream = [] {
        output_stream made = make_console_stream(2, true);
        system_access::tie(made, &standard_output());
        return made;
    }();
    return stream;
}

bool standard_output_is_terminal() { return ::isatty(1) == 1; }

bool terminal_takes_escape_sequences()
{
    static const bool takes = [] {
        const char* name = std::getenv("TERM");
        return name && *name && std::strcmp(name, "dumb") != 0;
    }();
    return takes;
}

void clear_screen()
{
    if (!standard_output_is_terminal()) return;
    output_stream& out = standard_output();
    out.flush();
    // A terminal that cannot clear would show the code as text: a line end
    // sets what follows apart from what was there instead.
    if (terminal_takes_escape_sequences()) {
        out.write_screen_code("\x1b[H\x1b[2J");
    } else {
        out.write("\n");
    }
    out.flush();
}

int process_number()
{
    static const int number = static_cast<int>(::getpid()) & 0xFFF;
    return number;
}

std::string current_directory()
{
    std::vector<char> path(256);
    while (!::getcwd(path.data(), path.size())) {
        if (errno != ERANGE) return {};
        path.resize(path.size() * 2);
    }
    return path.data();
}

}  // namespace platform
