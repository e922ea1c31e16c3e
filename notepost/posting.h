// What notepost does besides the database: the base name of its argument,
// the two lines it takes from the description file, and the description
// field it composes from them.
#pragma once

#include "filedb.h"
#include "platform/hints.h"
#include "platform/streams.h"

#include <string>
#include <string_view>

namespace notepost {

// The longest path and base name taken, as on DOS: a longer one is
// refused with a message.
inline constexpr std::size_t longest_argument = 79;
inline constexpr std::size_t longest_base_name = 13;

// The tag line is read with room for 24 characters, the description line
// for 59: with the space, a tag of up to 24 still leaves 35 for the text.
inline constexpr std::size_t tag_line_limit = 24;
inline constexpr std::size_t description_line_limit = 59;

// The text after the last backslash, or all of it.  Only the backslash
// separates, so D:NAME.GIF stays whole.
std::string_view base_name(std::string_view argument);

// Reads one line as DOS programs read the description file: up to and
// including the first line feed, but no more than `limit` characters, then
// cut at the first carriage return.  Only the carriage return cuts; a bare
// line feed stays in the text.  False on a read error.
bool read_line(platform::input_stream& in, std::size_t limit, std::string& line);

struct description_lines {
    std::string tag;
    std::string description;
};

enum class read_result { done, cannot_open, read_failed };

// The tag line and the description line from `in`.
read_result read_description(platform::input_stream& in, description_lines& lines);
// The same of pixnote.sdi in the current directory, opened without
// translation so carriage returns are seen; `met` takes what a failed open
// met.
read_result read_description_file(description_lines& lines, platform::hints& met);

// Writes the tag and the description into the record's description field
// and changes nothing else in the record.  With an empty description the
// stored one is kept, filled with spaces to 60 characters, and the tag is
// put at its right end.
void compose_description(std::string_view tag, std::string_view description, filedb::file_record& record);

}  // namespace notepost
