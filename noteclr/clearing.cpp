/*
 * Turns the argument into a search key, then puts one record's description to a yes-or-no
 * question. ask ties the steps together: it writes the question and lets judge sort the key read.
 * Erasing happens apart from that, when main hands erase_description to filedb::write_record.
 */
#include "clearing.h"

#include "platform/ascii.h"
#include "platform/hints.h"

#include <algorithm>
#include <cstring>

namespace noteclr {

std::string key_from_argument(std::string_view argument)
{
    std::string key(argument);
    platform::make_ascii_upper(key);
    return key;
}

std::string_view shown_description(const filedb::file_record& record)
{
    const unsigned char* field = filedb::description(record);
    std::size_t count = std::min<std::size_t>(field[0], filedb::description_characters);
    // The view points into the record itself, so erasing the field changes what it shows.
    return {reinterpret_cast<const char*>(field + 1), count};
}

void erase_description(filedb::file_record& record)
{
    std::memset(filedb::description(record), 0, filedb::description_field_size);
}

void write_question(platform::output_stream& out, const filedb::database& db)
{
    out.print("\n%s: ", db.name_copy);
    out.write_data(shown_description(db.record));
    out.write("\n\nErase Description (y/n)?");
}

answer judge(int key)
{
    if (key == platform::key_abort) return answer::aborted;
    return key == 'y' || key == 'Y' ? answer::erase : answer::keep;
}

// `db` must outlive `keys`, whose redraw handler still refers to it after the return.
answer ask(platform::keyboard& keys, platform::output_stream& out, const filedb::database& db)
{
    // Discarding after the flush instead could swallow a quick answer to the visible question.
    keys.discard_typeahead();
    write_question(out, db);
    if (!out.flush()) return answer::not_shown;
    // The redraw may come at any read while the keyboard lives: it holds
    // nothing of this call, only the stream and the database.
    keys.when_continued([&out, &db] { write_question(out, db); });
    return judge(keys.read_answer());
}

std::string base_name_hint(std::string_view key)
{
    std::string meant = platform::looks_unquoted(key) ? platform::name_with_backslashes(key) : std::string(key);
    std::string_view name = meant;
    std::size_t cut = name.find_last_of("\\/:");
    // "D:\PICS\SUNSET.GIF" has its last separator at 7, leaving "SUNSET.GIF"; "D:\PICS\" leaves no
    // name, hence no hint.
    if (meant.empty() || cut == std::string_view::npos || cut + 1 == name.size()) return {};
    name.remove_prefix(cut + 1);
    std::string line = "the database stores file names without drive or directory: noteclr ";
    line += platform::pasteable(name);
    line += "\n";
    return line;
}

}  // namespace noteclr
