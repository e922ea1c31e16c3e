// noteclr: shows the stored description of one file in the board's file
// database and, after a yes, erases it.  Run in the home-node directory with
// the file's name as the database stores it.
#include "platform/about.h"
#include "platform/hints.h"
#include "filedb.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/streams.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr const char* program = "noteclr";
constexpr const char* usage =
    "Usage: noteclr NAME.GIF\n"
    "Run in the home-node directory, where MAKEWILD.DAT is: shows the stored\n"
    "description of NAME.GIF's record in ALLFILES.DAT and erases it after a y;\n"
    "any other answer changes nothing.  The name is looked for whole, without\n"
    "drive or directory.\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "Example: echo n | noteclr SUNSET.GIF     (shows the description only)\n"
    "Manual: man noteclr (noteclr.txt beside noteclr.exe on Windows)\n";

// Erased means all 61 bytes zero: the length and the 60 characters.
void erase_description(filedb::file_record& record)
{
    std::memset(filedb::description(record), 0, filedb::description_field_size);
}

// The description as the question shows it: the characters its length
// byte counts, and for any length above 60 (also 128 to 255, which the
// length-prefixed reading takes for negative) the 60 the field holds, which
// are what a yes erases.  A NUL among them is shown too, as its blank:
// the question shows all that a yes erases.
std::string_view shown_description(const filedb::file_record& record)
{
    const unsigned char* field = filedb::description(record);
    std::size_t count = std::min<std::size_t>(field[0], filedb::description_characters);
    return {reinterpret_cast<const char*>(field + 1), count};
}

// The database stores names without drive or directory; a key that holds
// them finds nothing, and the operator is told which name to give.  A
// name whose backslashes the shell took out gives it only where the disk
// tells where they stood.
void hint_base_name(const char* key)
{
    std::string meant = platform::looks_unquoted(key) ? platform::name_with_backslashes(key) : std::string(key);
    std::string_view name = meant;
    std::size_t cut = name.find_last_of("\\/:");
    if (meant.empty() || cut == std::string_view::npos || cut + 1 == name.size()) return;
    name.remove_prefix(cut + 1);
    std::string line = "the database stores file names without drive or directory: noteclr ";
    line += platform::pasteable(name);
    line += "\n";
    platform::write_hint(platform::standard_error(), line);
}

}  // namespace

int kit_main(int argc, char** argv)
{
    if (auto answered = platform::answer_help_or_version(argc, argv, program, usage)) return *answered;
    platform::output_stream& out = platform::standard_output();

    // Without a name there is nothing to do; the key is upper-cased for
    // the message that says it was not found.
    if (argc < 2) return filedb::finish(program, 0);
    const std::string given = argv[1];
    char* key = argv[1];
    filedb::upper_case(key);
    // noteclr takes no option: a name that begins with '-' is looked for
    // as any other, and where that fails the operator is told so.
    auto said_so = [&](int status) {
        platform::hint_if_option(program, given, "taken as a file's name");
        return status;
    };

    // The record that carries the key.  The key is used whole: no drive or
    // directory is taken off.  A database that may not be written is
    // still shown: only a yes needs the write.
    filedb::database db;
    filedb::outcome result = filedb::open_file_database(db, filedb::access::read_if_refused);
    if (result != filedb::outcome::done) return said_so(filedb::finish(program, filedb::exit_status(result)));
    result = filedb::find_record(db, key);
    if (result == filedb::outcome::not_found) hint_base_name(key);
    if (result != filedb::outcome::done) return said_so(filedb::finish(program, db, result));

    // The question, with the name as the record spells it.
    const std::string_view description = shown_description(db.record);
    auto ask = [&] {
        out.print("\n%s: ", db.name_copy);
        out.write_data(description);
        out.write("\n\nErase Description (y/n)?");
    };

    // The answer: the first character of the line decides.  Only a key
    // pressed after the question is shown answers it; stopped and
    // continued, the operator gets the question again.
    int answer;
    {
        platform::keyboard keys;
        keys.discard_typeahead();
        ask();
        // The operator answers what is on the screen: a prompt that could
        // not be shown gets no answer, and nothing is erased.
        if (!out.flush()) {
            filedb::close_file_database(db);
            return filedb::finish(program, 1);
        }
        keys.when_continued(ask);
        answer = keys.read_answer();
    }
    if (answer == platform::key_abort) {
        filedb::close_file_database(db);
        return filedb::finish(program, 1);
    }

    // Only the description shown is erased: one that another node changed
    // while the question was on the screen is kept.
    if (answer == 'y' || answer == 'Y')
        result = filedb::write_record(db, erase_description, filedb::require::same_name_and_description);
    return filedb::finish(program, db, result);
}
