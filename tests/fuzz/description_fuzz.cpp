// Reading the two lines of any pixnote.sdi and composing the description
// over any stored record: the lines must be what the reading rules give,
// and the record may change only in its 61-byte description field, to the
// field the posting rules give.
#include "filedb.h"
#include "fuzz_support.h"
#include "posting.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace fuzz_support;

namespace {

constexpr std::size_t record_bytes = filedb::largest_record;

// One line: up to `limit` bytes, the first line feed included, then cut at
// the first carriage return (or NUL, which ends text).
std::string reference_line(const std::string& file, std::size_t& from, std::size_t limit)
{
    std::string line;
    while (line.size() < limit && from < file.size()) {
        char c = file[from++];
        line.push_back(c);
        if (c == '\n') break;
    }
    std::size_t end = line.find_first_of(std::string("\r\0", 2));
    return end == std::string::npos ? line : line.substr(0, end);
}

// The field, positions 1 to 60 behind the length byte, as posting leaves it.
std::string reference_field(std::string field, const std::string& tag, std::string description)
{
    const std::size_t t = tag.size();
    description = description.substr(0, 59 - t);
    std::size_t stored = static_cast<unsigned char>(field[0]);
    for (std::size_t k = stored + 1; k <= 60; ++k) field[k] = ' ';
    if (description.empty()) {
        field.replace(61 - t, t, tag);
        field[0] = 60;
    } else {
        field.replace(1, t, tag);
        field[1 + t] = ' ';
        field.replace(2 + t, description.size(), description);
        field[0] = static_cast<char>(t + 1 + description.size());
    }
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string input = as_string(data, size);
    std::string stored = input.substr(0, std::min(size, record_bytes));
    stored.resize(record_bytes, '\0');
    const std::string sdi = size > record_bytes ? input.substr(record_bytes) : std::string();
    platform::input_stream file(sdi);

    notepost::description_lines lines;
    if (notepost::read_description(file, lines) != notepost::read_result::done) fail("pixnote.sdi could not be read");
    std::size_t from = 0;
    std::string tag = reference_line(sdi, from, notepost::tag_line_limit);
    std::string description = reference_line(sdi, from, notepost::description_line_limit);
    if (lines.tag != tag) fail("the tag line is wrong");
    if (lines.description != description) fail("the description line is wrong");

    filedb::file_record record;
    std::memcpy(record.bytes.data(), stored.data(), record_bytes);
    notepost::compose_description(lines.tag, lines.description, record);
    const std::string after(reinterpret_cast<const char*>(record.bytes.data()), record_bytes);

    constexpr std::size_t at = filedb::description_offset;
    constexpr std::size_t field_size = filedb::description_field_size;
    if (after.compare(0, at, stored, 0, at) != 0 ||
        after.compare(at + field_size, std::string::npos, stored, at + field_size, std::string::npos) != 0)
        fail("a byte outside the description field changed");
    if (static_cast<unsigned char>(after[at]) > filedb::description_characters) fail("the field claims more than 60 characters");
    if (after.substr(at, field_size) != reference_field(stored.substr(at, field_size), tag, description))
        fail("the composed field is wrong");
    return 0;
}
