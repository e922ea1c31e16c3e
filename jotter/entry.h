// The routines of jotter, the description entry screen: the name rules,
// the GIF header it reads, and the editor-form file it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "streams.h"

namespace jotter {

// The longest name taken, as on DOS: a longer one is refused.
inline constexpr std::size_t longest_name = 63;

enum class name_verdict { accepted, not_gif, too_long };

struct gif_name {
    name_verdict verdict;
    std::string name;   // upper-cased, ".GIF" appended when it had no '.'
};

// The argument as the file name: the letters a to z upper-cased; a '.'
// anywhere (a directory's too) without ".GIF" anywhere is no GIF; a name
// with no '.' gets ".GIF".
gif_name name_from_argument(std::string_view argument);

// The logical screen as the header gives it.
struct gif_screen {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t packed = 0;   // only the colour-table size field is used
};

// Two bytes, low byte first; nothing at the end of the file.
std::optional<std::uint16_t> read_le_word(platform::input_stream& in);

// The first 11 bytes: 'G', five bytes not looked at, width, height and the
// packed byte.  Nothing when the file does not begin with 'G' or ends
// before the packed byte.
std::optional<gif_screen> read_header(platform::input_stream& in);

enum class store_result { stored, cannot_open, cannot_write };

// Whether the description file can be stored, asked before the operator
// types a description that could not be.
bool can_store(std::string_view file_name);

// Writes the description as the editor form: the typed bytes and nothing
// else.  The file is replaced whole, so a reader (pixnote -a, another
// jotter's) sees the old description or the new one, never a mix or a part.
store_result store_description(std::string_view file_name, std::string_view description);

}  // namespace jotter
