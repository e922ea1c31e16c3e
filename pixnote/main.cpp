// pixnote: lists, adds and deletes the Comment Extensions of one GIF.  A
// run that changes the GIF writes a whole new one beside it and swaps it in
// by renames only when every byte of it is written.
#include "pixnote.h"

#include <string_view>
#include <vector>

using namespace pixnote;

namespace {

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

// The GIF name reached: open it, and outside list mode start the output
// with the header, so the comment files behind it can go in at once.
void open_gif(run_state& run, std::string_view argument)
{
    build_name(run.gif_name, argument, ".gif", error::gif_name_too_long);
    obtain_io_buffer(run);
    open_gif_input(run);
    read_header(run, run.gif_in);
    if (run.list_mode) return;
    create_temp_output(run);
    if (run.add_mode) raise_version(run);
    write_header(run, run.gif_out);
}

int run_pixnote(run_state& run, const std::vector<std::string_view>& arguments)
{
    if (arguments.empty()) return usage(run);

    for (std::string_view argument : arguments) {
        if (!argument.empty() && argument[0] == '-') {
            for (char letter : argument.substr(1)) {
                if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
                // The output is opened, and the version raised, for the modes
                // in force at the GIF name; a mode changed behind it could
                // only leave a half-made output, so it is refused.
                bool mode_letter = letter == 'a' || letter == 'd' || letter == 's';
                if (mode_letter && !run.gif_name.empty()) return usage(run);
                switch (letter) {
                case 'a':
                    run.add_mode = true;
                    run.list_mode = false;
                    break;
                case 'd':
                    run.delete_mode = true;
                    run.list_mode = false;
                    break;
                case 's':
                    run.list_mode = true;
                    run.add_mode = run.delete_mode = false;
                    break;
                case 't':
                    run.as_text = true;
                    break;
                case 'v':
                    run.verbose = true;
                    break;
                default:
                    return usage(run);
                }
            }
        } else if (run.gif_name.empty()) {
            open_gif(run, argument);
        } else {
            if (!run.add_mode) return usage(run);
            build_name(run.comment_name, argument, "", error::comment_name_too_long);
            add_comment_file(run, run.comment_name, run.gif_out);
        }
    }
    if (run.gif_name.empty()) return usage(run);

    if (run.list_mode) {
        list_walk(run, run.gif_in);
        run.gif_in.close();
        check_console(run);
        return 0;
    }

    if (run.delete_mode) {
        // Nothing to add and no comment to delete: the GIF is left as it
        // is, not rewritten unchanged.  The look ahead costs a read of the
        // GIF; it is taken again from the header for the walk otherwise.
        if (run.added_count == 0) {
            if (holds_no_comment(run.gif_in)) {
                report_count(run, 0, "deleted");
                if (run.add_mode) report_count(run, 0, "added");
                check_console(run);
                return 0;
            }
            if (!run.gif_in.seek(static_cast<std::int64_t>(run.header_end))) read_failed(error::gif_read_failed);
        }
        strip_walk(run, run.gif_in, run.gif_out);
        report_count(run, run.deleted_count, "deleted");
    }
    if (run.add_mode) report_count(run, run.added_count, "added");
    copy_rest(run, run.gif_in, run.gif_out);
    // Everything the run prints is out by now: a lost report fails the run
    // while the GIF is still untouched.
    check_console(run);
    swap_in(run);
    return 0;
}

// Closes what is open and deletes a temporary output that never became the
// GIF; after a completed run there is nothing left to do.
void abandon(run_state& run)
{
    if (run.gif_out.is_open()) run.gif_out.close();
    if (run.out_created) platform::remove_file(*run.out_place);
    run.out_created = false;
    platform::remove_if_interrupted(std::nullopt);
    // The GIF last: its lock keeps other runs out until the output is gone.
    run.gif_in.close();
}

}  // namespace

int main(int argc, char** argv)
{
    // The error stream is made before any file is opened, so a message has
    // its way out even when the run uses up every descriptor it may have.
    platform::standard_error();
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    run_state run;
    int status;
    try {
        status = run_pixnote(run, arguments);
        abandon(run);
    } catch (const fatal_error& error) {
        abandon(run);
        platform::output_stream& err = platform::standard_error();
        err.print("Error (line %d): ", error.number);
        err.write(error.message);
        status = 1;
    }
    return status;
}
