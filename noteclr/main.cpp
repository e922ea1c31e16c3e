// noteclr: shows the stored description of one file in the board's file
// database and, after a yes, erases it.  Run in the home-node directory with
// the file's name as the database stores it.
#include "about.h"
#include "filedb.h"
#include "keyboard.h"
#include "program.h"
#include "streams.h"

#include <algorithm>
#include <cstring>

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
// are what a yes erases.
void shown_description(char (&shown)[filedb::description_characters + 1], const filedb::file_record& record)
{
    const unsigned char* field = filedb::description(record);
    std::size_t count = std::min<std::size_t>(field[0], filedb::description_characters);
    std::memcpy(shown, field + 1, count);
    shown[count] = '\0';
}

// The database stores names without drive or directory; a key that holds
// them finds nothing, and the operator is told which name to give.
void hint_base_name(const char* key)
{
    const char* name = key;
    for (const char* at = key; *at; ++at)
        if (*at == '\\' || *at == '/' || *at == ':') name = at + 1;
    if (name == key || *name == '\0') return;
    platform::standard_error().print("the database stores file names without drive or directory: noteclr %s\n",
                                     name);
}

}  // namespace

int kit_main(int argc, char** argv)
{
    if (auto answered = platform::answer_help_or_version(argc, argv, program, usage)) return *answered;
    platform::output_stream& out = platform::standard_output();

    // Without a name there is nothing to do; the key is upper-cased for
    // the message that says it was not found.
    if (argc < 2) return filedb::finish(program, 0);
    char* key = argv[1];
    filedb::upper_case(key);

    // The record that carries the key.  The key is used whole: no drive or directory is taken off.
    filedb::database db;
    filedb::outcome result = filedb::open_file_database(db);
    if (result != filedb::outcome::done) return filedb::finish(program, filedb::exit_status(result));
    result = filedb::find_record(db, key);
    if (result == filedb::outcome::not_found) hint_base_name(key);
    if (result != filedb::outcome::done) return filedb::finish(program, db, result);

    // The question, with the name as the record spells it.
    char description[filedb::description_characters + 1];
    shown_description(description, db.record);
    auto ask = [&] { out.print("\n%s: %s\n\nErase Description (y/n)?", db.name_copy, description); };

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
