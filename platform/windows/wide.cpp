// CP437 bytes and the system's UTF-16, through the CP437 table.
#include "wide.h"
#include "platform/console.h"
#include "../internal.h"

namespace platform {

namespace {

constexpr char lacking = '?';

bool is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Calls `each` with the CP437 byte of every character, or -1.
template <typename visit>
void for_each_character(std::wstring_view text, visit each)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        wchar_t unit = text[at];
        // The bounds test comes before the read of the next unit, so a high surrogate that ends
        // the text falls to the branch below.
        if (is_high_surrogate(unit) && at + 1 < text.size() && is_low_surrogate(text[at + 1])) {
            // Steps over the low half so the pair makes one call: D83D DE00 becomes one '?', not
            // two.
            ++at;   // beyond the BMP: CP437 has nothing there
            each(-1);
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            each(-1);
        } else {
            each(unicode_to_cp437(static_cast<char32_t>(unit)));
        }
    }
}

}  // namespace

wchar_t wide_character(unsigned char byte) { return static_cast<wchar_t>(cp437_to_unicode(byte)); }

std::wstring wide_name(std::string_view dos_name)
{
    std::wstring wide;
    // Exact, since each byte becomes one unit.
    wide.reserve(dos_name.size());
    for (char byte : dos_name) wide += wide_character(static_cast<unsigned char>(byte));
    return wide;
}

std::string cp437_of(std::wstring_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    // The sign is tested while the value is still an int; as a signed char, byte 0xFF would also
    // be -1.
    for_each_character(text, [&](int byte) { bytes += byte < 0 ? lacking : static_cast<char>(byte); });
    return bytes;
}

// Needed beside cp437_of, whose '?' may also be a real one in the text.
bool all_in_cp437(std::wstring_view text)
{
    bool all = true;
    // Once false it stays false, though the walk goes on to the end; empty text gives true.
    for_each_character(text, [&](int byte) { all = all && byte >= 0; });
    return all;
}

}  // namespace platform
