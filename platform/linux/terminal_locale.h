// Shared inside the Linux half of the platform layer.
#pragma once

#include <string>

namespace platform {

// How the terminal's bytes stand for characters, from the locale the
// program was started in.
enum class terminal_encoding {
    cp437,       // the C locale or plain ASCII: the bytes are CP437, as on DOS
    utf8,        // CP437's upper half is shown and typed as Unicode
    converted,   // another character set, converted through iconv
};

struct terminal_locale {
    terminal_encoding encoding = terminal_encoding::cp437;
    std::string codeset;   // the set's name as iconv knows it
};

// Found once, without leaving the program's own locale changed.
const terminal_locale& the_terminal_locale();

// Whether the terminal takes escape sequences: not where TERM is unset,
// empty or "dumb" (an editor's shell buffer, a serial console), which
// would show them as text.
bool terminal_takes_escape_sequences();

}  // namespace platform
