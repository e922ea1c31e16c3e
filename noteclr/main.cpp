// noteclr: shows the stored description of one file in the board's file
// database and, after a yes, erases it.  Run in the home-node directory with
// the file's name as the database stores it.
#include "clearing.h"
#include "filedb.h"
#include "platform/about.h"
#include "platform/hints.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/streams.h"

#include <string>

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

}  // namespace

int kit_main(int argc, char** argv)
{
    if (auto answered = platform::answer_help_or_version(argc, argv, program, usage)) return *answered;
    platform::output_stream& out = platform::standard_output();

    // Without a name there is nothing to do; the key is upper-cased for
    // the message that says it was not found.
    if (argc < 2) return filedb::finish(program, 0);
    const std::string given = argv[1];
    const std::string key = noteclr::key_from_argument(given);
    // noteclr takes no option: a name that begins with '-' is looked for
    // as any other, and where that fails the operator is told so.
    auto said_so = [&](int status) {
        platform::output_stream& err = platform::standard_error();
        platform::write_hint(err, platform::option_hint(program, given, "taken as a file's name"));
        err.flush();
        return status;
    };

    // The record that carries the key.  A database that may not be written
    // is still shown: only a yes needs the write.
    filedb::database db;
    filedb::outcome result = filedb::open_file_database(db, filedb::access::read_if_refused);
    if (result != filedb::outcome::done) return said_so(filedb::finish(program, db, result));
    result = filedb::find_record(db, key);
    if (result == filedb::outcome::not_found) db.failed.met.add(noteclr::base_name_hint(key));
    if (result != filedb::outcome::done) return said_so(filedb::finish(program, db, result));

    // The question and its answer: the first character of the line
    // decides.  A question that could not be shown gets no answer, and
    // nothing is erased.
    noteclr::answer answer;
    {
        platform::keyboard keys;
        answer = noteclr::ask(keys, out, db);
        if (answer == noteclr::answer::not_shown) {
            return filedb::finish(program, db, 1);
        }
    }
    if (answer == noteclr::answer::aborted) {
        return filedb::finish(program, db, 1);
    }

    // Only the description shown is erased: one that another node changed
    // while the question was on the screen is kept.
    if (answer == noteclr::answer::erase)
        result = filedb::write_record(db, noteclr::erase_description, filedb::require::same_name_and_description);
    return filedb::finish(program, db, result);
}
