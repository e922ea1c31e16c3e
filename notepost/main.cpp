// notepost: copies the dimensions tag and the description from pixnote.sdi
// into the description field of the GIF's record in the board's file
// database.  Run in the home-node directory with the GIF's path.
#include "platform/about.h"
#include "platform/console.h"
#include "descfile.h"
#include "filedb.h"
#include "platform/hints.h"
#include "platform/names.h"
#include "posting.h"
#include "platform/program.h"
#include "platform/streams.h"
#include "platform/this_process.h"

#include <cstring>
#include <string>

namespace {

constexpr const char* program = "notepost";
constexpr const char* usage =
    "Usage: notepost D:\\PATH\\NAME.GIF\n"
    "Run in the home-node directory, where MAKEWILD.DAT is: posts the dimensions\n"
    "tag and the description from pixnote.sdi (written by pixnote -v) into the\n"
    "description field of NAME.GIF's record in ALLFILES.DAT.  Only the name after\n"
    "the last backslash is looked for; a name without .GIF is passed over.\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "Example: notepost \"D:\\PICS\\SUNSET.GIF\"\n"
    "Manual: man notepost (notepost.txt beside notepost.exe on Windows)\n";

}  // namespace

int kit_main(int argc, char** argv)
{
    if (auto answered = platform::answer_help_or_version(argc, argv, program, usage)) return *answered;
    platform::output_stream& out = platform::standard_output();

    // A batch file runs us on every upload: only GIF names go on.
    if (argc < 2) {
        out.write("\nBad command.  Usage: notepost d:\\path\\gif_file.gif");
        return filedb::finish(program, 0);
    }
    const std::string given = argv[1];
    char* argument = argv[1];
    filedb::upper_case(argument);
    if (!std::strstr(argument, ".GIF")) {
        // Nothing is done, as a batch file expects of any other upload;
        // the operator who typed it is told why.
        platform::output_stream& err = platform::standard_error();
        if (!given.empty() && given[0] == '-') {
            platform::write_hint(err, platform::option_hint(program, given, "nothing done"));
        } else {
            std::string line = "notepost: " + platform::pasteable(given) +
                               " has no .GIF in it, so nothing was done: notepost posts only a GIF's description";
            // A name without an extension, as jotter and pixnote take it,
            // gets the command with ".GIF" (and its backslashes, where the
            // shell took them out and the disk tells where they stood).
            if (notepost::base_name(argument).find('.') == std::string_view::npos) {
                std::string with_gif = std::string(argument) + ".GIF";
                if (platform::looks_unquoted(with_gif)) with_gif = platform::name_with_backslashes(with_gif);
                if (!with_gif.empty()) line += "; with it: notepost " + platform::pasteable(with_gif);
            }
            platform::write_hint(err, line + "\n");
        }
        err.flush();
        return filedb::finish(program, 0);
    }

    // The banner and the path on a cleared screen; the GIF's record is
    // looked for by the base name, the name after the last backslash.
    platform::clear_screen();
    out.write("\nnotepost v1.0  Compiled " __DATE__);
    out.print("\n\nTesting %s\n", argument);
    std::string_view path = argument;
    std::string_view key = notepost::base_name(path);
    if (path.size() > notepost::longest_argument) {
        out.print("\nERROR!...the path is longer than %zu characters.", notepost::longest_argument);
        return filedb::finish(program, 1);
    }
    if (key.size() > notepost::longest_base_name) {
        out.print("\nERROR!...the file name is longer than %zu characters.", notepost::longest_base_name);
        // Most often the path itself, its backslashes taken out by the shell.
        platform::output_stream& err = platform::standard_error();
        platform::write_hint(err, platform::unquoted_hint(argument));
        err.flush();
        return filedb::finish(program, 1);
    }

    // The tag and description lines: the description file is read and
    // closed before the database is opened.
    notepost::description_lines lines;
    platform::hints met;
    if (notepost::read_description_file(lines, met) != notepost::read_result::done) {
        platform::write_hints(platform::standard_error(), met);
        if (!platform::exists(descfile::description_file_name))
            platform::standard_error().print("%s is missing: it is read from the current directory, %s\n",
                                             descfile::description_file_name, platform::current_directory().c_str());
        out.write("\nERROR.");
        return filedb::finish(program, 1);
    }
    // Only the extract form is posted: its first line is the tag.  The
    // editor form, or any other text, would go in cut and spaced wrong.
    if (!descfile::is_dimensions_tag(lines.tag)) {
        out.print("\nERROR!...%s holds no dimensions tag line.", descfile::description_file_name);
        std::string line = "run pixnote -v " + platform::pasteable(argument) + " > " +
                           descfile::description_file_name + " first: it writes the tag line and the description\n";
        platform::write_hint(platform::standard_error(), line);
        return filedb::finish(program, 1);
    }

    // The GIF's record in the database, found by its base name.
    filedb::database db;
    filedb::outcome result = filedb::open_file_database(db);
    if (result != filedb::outcome::done) return filedb::finish(program, db, result);
    result = filedb::find_record(db, key);
    if (result != filedb::outcome::done) return filedb::finish(program, db, result);

    // The tag and the description posted into the record's description
    // field.  The description is composed on the record as it stands
    // under the lock, so "keep the stored description" keeps what is
    // stored at that moment.
    out.print("\nPutting description in %.*s.", static_cast<int>(key.size()), key.data());
    // Status 1 means nothing was written: output that cannot be shown
    // fails the run before the write, not after it.
    if (!out.flush()) {
        return filedb::finish(program, db, 1);
    }
    result = filedb::write_record(db, [&lines](filedb::file_record& record) {
        notepost::compose_description(lines.tag, lines.description, record);
    });
    return filedb::finish(program, db, result);
}
