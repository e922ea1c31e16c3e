// DOS names and arguments are CP437 bytes; the system's names and command
// line are UTF-16.  Both directions go through the CP437 table exactly: a
// character CP437 lacks becomes '?', which no Windows name may hold and no
// name test takes for a letter, never the look-alike the ANSI code page's
// best fit would pick.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The UTF-16 unit of a CP437 byte (all of CP437 is in the BMP).
wchar_t wide_character(unsigned char byte);
// CP437 bytes as the UTF-16 the system's wide calls take.
std::wstring wide_name(std::string_view dos_name);
// UTF-16 as CP437 bytes, '?' for each character (a surrogate pair is one)
// that CP437 lacks.
std::string cp437_of(std::wstring_view text);
// Whether every character of `text` has its CP437 byte.
bool all_in_cp437(std::wstring_view text);

}  // namespace platform
