#include "posting.h"

#include "descfile.h"

#include <algorithm>
#include <cstring>

namespace notepost {

std::string_view base_name(std::string_view argument)
{
    std::size_t last = argument.rfind('\\');
    return last == std::string_view::npos ? argument : argument.substr(last + 1);
}

bool read_line(platform::input_stream& in, std::size_t limit, std::string& line)
{
    line.clear();
    while (line.size() < limit) {
        int c = in.get();
        if (c < 0) break;
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    // The line is text to the rest of the program: a NUL ends it as well.
    std::size_t end = line.find_first_of(std::string_view("\r\0", 2));
    if (end != std::string::npos) line.resize(end);
    return !in.failed();
}

read_result read_description(platform::input_stream& in, description_lines& lines)
{
    bool good = read_line(in, tag_line_limit, lines.tag) &&
                read_line(in, description_line_limit, lines.description);
    return good ? read_result::done : read_result::read_failed;
}

read_result read_description_file(description_lines& lines, platform::hints& met)
{
    platform::input_stream in = platform::open_input(descfile::description_file_name);
    if (!in.is_open()) {
        met.add(in.open_hints());
        return read_result::cannot_open;
    }
    read_result result = read_description(in, lines);
    in.close();
    return result;
}

void compose_description(std::string_view tag, std::string_view description, filedb::file_record& record)
{
    constexpr std::size_t positions = filedb::description_characters;
    // Position k of the field (1 to 60) is field[k]; field[0] is the length.
    unsigned char* field = filedb::description(record);
    tag = tag.substr(0, tag_line_limit);

    // 1. The tag, one space and the description share the 60 positions.
    description = description.substr(0, positions - 1 - tag.size());

    // 2. Spaces after the stored text, which stays where it is.
    std::size_t stored = field[0];
    for (std::size_t k = stored + 1; k <= positions; ++k) field[k] = ' ';

    if (description.empty()) {
        // 3. Keep the stored description; the tag ends at position 60.
        std::memcpy(field + 1 + positions - tag.size(), tag.data(), tag.size());
        field[0] = static_cast<unsigned char>(positions);
    } else {
        // 4. Tag, space, description from position 1.
        std::memcpy(field + 1, tag.data(), tag.size());
        field[1 + tag.size()] = ' ';
        std::memcpy(field + 2 + tag.size(), description.data(), description.size());
        field[0] = static_cast<unsigned char>(tag.size() + 1 + description.size());
    }
}

}  // namespace notepost
