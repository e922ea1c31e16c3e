// Shared inside the POSIX half of the platform layer.
#pragma once

namespace platform {

// True when the locale's character set is UTF-8, so the terminal shows and
// sends CP437's upper half as Unicode.
bool locale_is_utf8();

}  // namespace platform
