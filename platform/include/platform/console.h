// The console as the DOS programs had it: CP437, on whatever terminal the
// operator uses.  On a terminal every byte of data shows as its character
// in the terminal's own character set and no byte of it acts; redirected,
// the bytes go out as they are (the character sets are the layer's own).
// The keyboard is keyboard.h.
#pragma once

namespace platform {

// Clears the screen and homes the cursor; does nothing when standard output
// is redirected, so no escape sequence ends up in a file.  A terminal that
// takes no escape sequences (on Linux: TERM unset, empty or "dumb") gets a
// line end instead.
void clear_screen();

}  // namespace platform
