// The GIF format's numbers, and its one rule for the size of a colour
// table, for every program that looks at a GIF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gif {

// What each block begins with.
inline constexpr unsigned char extension_introducer = 0x21;
inline constexpr unsigned char image_separator = 0x2C;
inline constexpr unsigned char trailer_byte = 0x3B;
inline constexpr unsigned char block_terminator = 0x00;
inline constexpr unsigned char comment_label = 0xFE;

inline constexpr std::size_t screen_size = 13;            // signature to aspect ratio
inline constexpr std::size_t image_descriptor_size = 9;   // behind the separator
inline constexpr std::size_t largest_colour_table = 3 * 256;
inline constexpr std::size_t largest_sub_block = 255;

// The packed byte of the screen and of an image descriptor: whether a
// colour table follows, and the size field that says how many entries it
// has, 2 to the power of (field + 1).
inline constexpr std::uint8_t colour_table_flag = 0x80;
constexpr std::size_t colour_table_entries(std::uint8_t packed) { return std::size_t{1} << ((packed & 7) + 1); }
// The bytes of the table that follows, none where the flag is clear.
constexpr std::size_t colour_table_bytes(std::uint8_t packed)
{
    return packed & colour_table_flag ? 3 * colour_table_entries(packed) : 0;
}

}  // namespace gif
