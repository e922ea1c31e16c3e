// The console as the DOS programs had it: CP437, on whatever terminal the
// operator uses.  On a terminal every byte of data shows as its character
// in the terminal's own character set and no byte of it acts; redirected,
// the bytes go out as they are.  The keyboard is keyboard.h.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What a terminal is sent for each CP437 byte of data written to it: the
// bytes that show the character in the terminal's character set.  Data
// comes from uploads, so no byte of it may act on the terminal: every
// control code, BEL, BS, TAB, LF and CR among them, is sent as something
// that only shows.
struct terminal_charset {
    std::array<std::string, 256> shown;
    std::array<bool, 256> as_is{};   // shown is the byte itself
};

// A UTF-8 terminal: CP437 as Unicode, a control code as the picture a DOS
// console shows for it (ESC is a left arrow, CR a note).
const terminal_charset& utf8_terminal();
// A terminal of the C locale, which takes CP437 bytes as they are: control
// codes, and 0x80 to 0x9F that some terminals take for C1 codes, as '.'.
const terminal_charset& cp437_terminal();
// A terminal of another character set: `convert` gives that set's bytes for
// one character (given as UTF-8), or nothing when the set lacks it, which
// is shown as '?'.  Control codes are '.', as on the C locale's terminal.
terminal_charset converted_terminal(const std::function<std::optional<std::string>(std::string_view)>& convert);

bool standard_output_is_terminal();
// Clears the screen and homes the cursor; does nothing when standard output
// is redirected, so no escape sequence ends up in a file.  A terminal that
// takes no escape sequences (on Linux: TERM unset, empty or "dumb") gets a
// line end instead.
void clear_screen();

// The Unicode character a CP437 byte stands for, as UTF-8.
std::string_view cp437_to_utf8(unsigned char byte);
// The glyph a DOS console shows for a CP437 byte written as a character,
// as UTF-8: every control code is its picture (ESC is a left arrow, CR a
// note, BEL a bullet, NUL a blank).
std::string_view cp437_as_shown(unsigned char byte);
// The Unicode character as a code point, for a system whose calls take
// UTF-16 (all of CP437 lies in its first plane).
char16_t cp437_to_unicode(unsigned char byte);
// The CP437 byte for a Unicode code point, or -1 when CP437 lacks it.
int unicode_to_cp437(char32_t code_point);

}  // namespace platform
