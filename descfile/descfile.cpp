#include "descfile.h"

#include <optional>

namespace descfile {

std::string dimensions_tag(std::uint16_t width, std::uint16_t height, std::uint8_t packed)
{
    return std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(colour_count(packed));
}

namespace {

// The decimal number at the start of `text`, up to the letter x or the end,
// taken off it; nothing when there is no digit, a leading zero or a value
// above `largest`.
std::optional<unsigned> take_number(std::string_view& text, unsigned largest)
{
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[digits] - '0');
        if (value > largest) return std::nullopt;
        ++digits;
    }
    if (digits == 0 || (digits > 1 && text[0] == '0')) return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

bool take_x(std::string_view& text)
{
    if (text.empty() || text[0] != 'x') return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

bool is_dimensions_tag(std::string_view text)
{
    if (text.size() < shortest_tag || text.size() > longest_tag) return false;
    auto width = take_number(text, 65535);
    if (!width || !take_x(text)) return false;
    auto height = take_number(text, 65535);
    if (!height || !take_x(text)) return false;
    auto colours = take_number(text, 256);
    // 2 to the power of the size field plus one: 2, 4, ... 256.
    return colours && text.empty() && *colours >= 2 && (*colours & (*colours - 1)) == 0;
}

}  // namespace descfile
