// The description file that carries one picture's description between the
// programs, and the dimensions tag and budget that go with it.
#pragma once

#include "gif_format.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace descfile {

// Always this name, in the current directory, spelled in lower case.
inline constexpr const char* description_file_name = "pixnote.sdi";

// The database's description field holds 60 characters: the tag, one
// space and the description share them.
inline constexpr int description_budget = 60;

// The shortest tag, 0x0x2, and the longest, 65535x65535x256.
inline constexpr int shortest_tag = 5;
inline constexpr int longest_tag = 15;

// The colour count of the header's packed fields: the entries of the
// global colour table, 2 to the power of (size field + 1), from 2 to 256;
// 2 for a GIF that has no global colour table, whatever its size field
// says.  pixnote writes this count in the tag line that notepost posts, so
// jotter shows and counts with the same one.
inline unsigned colour_count(std::uint8_t packed)
{
    return packed & gif::colour_table_flag ? static_cast<unsigned>(gif::colour_table_entries(packed)) : 2u;
}

// "640x480x256": width, height and colour count (from the packed fields)
// in unsigned decimal.  The one tag of a GIF, for every program.
std::string dimensions_tag(std::uint16_t width, std::uint16_t height, std::uint8_t packed);

// Whether `text` is a tag as dimensions_tag makes one: width and height of
// 16 bits and a colour count of 2 to 256, a power of two, in decimal
// without leading zeros, joined by the letter x.
bool is_dimensions_tag(std::string_view text);

// How many description characters fit behind a tag of `tag_length`.
inline int characters_left(int tag_length) { return description_budget - (tag_length + 1); }

}  // namespace descfile
