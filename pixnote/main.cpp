// pixnote: lists, adds and deletes the Comment Extensions of one GIF.  A
// run that changes the GIF writes a whole new one beside it and swaps it in
// only when every byte of it is on the disk.
#include "about.h"
#include "pixnote.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

using namespace pixnote;

namespace {

// The answer to --help: every option, unlike the usage screen, which keeps
// its own text.
constexpr const char* help =
    "Usage: pixnote [-t] [-v] GIF             list the GIF's comments\n"
    "       pixnote -a [-v] GIF FILE...       add each FILE as one comment\n"
    "       pixnote -d [-v] GIF               delete every comment\n"
    "       pixnote -ad [-v] GIF FILE...      the FILEs in place of the comments\n"
    "  -a  add mode: each name behind GIF is a comment file, put in front\n"
    "  -d  delete mode: every comment goes; with -a, before the new ones come\n"
    "  -s  list mode, the default: turns -a and -d off again\n"
    "  -t  list the comments readably: control codes and bytes 127 to 255 named\n"
    "  -v  the dimensions tag line first; echo added files; count the comments\n"
    "  -h  the short usage screen, status 1, as any letter not listed here\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "Letters may share one dash (-av).  GIF is a DOS name such as D:\\PICS\\A.GIF\n"
    "(.GIF is added to a name without a dot); drive D: is the directory that\n"
    "DOSDRIVE_D names.  A GIF that changes is rewritten through a copy beside it.\n"
    "Example: pixnote -ad \"D:\\PICS\\SUNSET.GIF\" pixnote.sdi\n"
    "Manual: man pixnote (pixnote.txt beside pixnote.exe on Windows)\n";

int usage(run_state& run)
{
    platform::clear_screen();
    platform::output_stream& out = run.out();
    out.write("\nTo INSERT PIXNOTE.SDI: pixnote -a [d:\\path\\]gifname[.gif] pixnote.sdi");
    out.write("\n\nTo EXTRACT PIXNOTE.SDI: pixnote -v [d:\\path\\]gifname[.gif] > pixnote.sdi");
    out.write("\n\nTo DELETE PIXNOTE.SDI: pixnote -d [d:\\path\\]gifname[.gif]");
    out.write("\n\n[.gif] is optional. [\\paths\\] required if GIF in another dir.");
    out.flush();
    return 1;
}

int run_pixnote(run_state& run, const plan& asked)
{
    // 1. The command line, read whole: a wrong one opens nothing.
    if (asked.shown == plan::usage::at_once) return usage(run);
    run.list_mode = asked.list_mode;
    run.add_mode = asked.add_mode;
    run.delete_mode = asked.delete_mode;
    run.as_text = asked.as_text;
    run.verbose = asked.verbose_at_gif;

    // 2. The GIF, under the rewrite lock outside list mode, and its header.
    build_name(run.gif_name, *asked.gif_argument, ".gif", error::gif_name_too_long);
    obtain_io_buffer(run);
    open_gif_input(run);
    gif_header header = read_header(run, run.gif_in);
    if (asked.shown == plan::usage::after_header) return usage(run);

    if (run.list_mode) {
        run.verbose = asked.verbose;
        list_walk(run, run.gif_in);
        run.gif_in.close();
        check_console(run);
        return 0;
    }

    // 3. Nothing to add and no comment to delete: the GIF is left as it is,
    //    not rewritten unchanged, and no copy is made.  The look ahead costs
    //    a read of the GIF; it is taken again from the header otherwise.
    if (run.delete_mode && asked.comment_files.empty()) {
        if (holds_no_comment(run.gif_in)) {
            run.verbose = asked.verbose;
            report_count(run, 0, "deleted");
            if (run.add_mode) report_count(run, 0, "added");
            check_console(run);
            return 0;
        }
        if (!run.gif_in.seek(static_cast<std::int64_t>(header.size))) read_failed(error::gif_read_failed);
    }

    // 4. The copy: the header, the new comments, the rest of the stream.
    create_temp_output(run);
    if (run.add_mode) raise_version(header);
    write_header(header, run.gif_out);
    for (const comment_file& named : asked.comment_files) {
        run.verbose = named.verbose;
        build_name(run.comment_name, named.argument, "", error::comment_name_too_long);
        add_comment_file(run, run.comment_name, run.gif_out);
    }
    run.verbose = asked.verbose;
    if (run.delete_mode) {
        strip_walk(run, run.gif_in, run.gif_out);
        report_count(run, run.deleted_count, "deleted");
    }
    if (run.add_mode) report_count(run, run.added_count, "added");
    copy_rest(run, run.gif_in, run.gif_out);
    // Everything the run prints is out by now: a lost report fails the run
    // while the GIF is still untouched.
    check_console(run);

    // 5. The swap.
    swap_in(run);
    return 0;
}

// Closes what is open; a copy that never became the GIF goes with it.
void abandon(run_state& run)
{
    if (run.gif_out.is_open()) run.gif_out.close();
    run.copy.reset();
    // The GIF last: its lock keeps other runs out until the copy is gone.
    run.gif_in.close();
}

// The message, then the line that says where and why, if there is one.
// The names in the message go out as data: shown on a terminal, never
// obeyed.
int report(int number, std::string_view message, const std::vector<std::string>& names, std::string_view hint)
{
    platform::output_stream& err = platform::standard_error();
    err.print("Error (line %d): ", number);
    for (const std::string& name : names) {
        std::size_t at = message.find(name);
        if (at == std::string_view::npos) break;
        err.write(message.substr(0, at));
        err.write_data(name);
        message.remove_prefix(at + name.size());
    }
    err.write(message);
    err.write(hint);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (auto answered = platform::answer_help_or_version(argc, argv, "pixnote", help)) return *answered;
    // The error stream is made before any file is opened, so a message has
    // its way out even when the run uses up every descriptor it may have.
    platform::standard_error();
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    run_state run;
    int status;
    try {
        status = run_pixnote(run, parse_command_line(arguments));
        abandon(run);
    } catch (const fatal_error& error) {
        abandon(run);
        status = report(error.number, error.message, error.names, error.hint);
    } catch (...) {
        // Memory ran out past the one buffer: the same end as for the buffer.
        abandon(run);
        status = report(error::no_io_buffer, messages::no_io_buffer, {}, {});
    }
    return status;
}
