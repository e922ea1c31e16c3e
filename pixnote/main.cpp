// pixnote: lists, adds and deletes the Comment Extensions of one GIF.  A
// run that changes the GIF writes a whole new one beside it and swaps it in
// only when every byte of it is on the disk.
#include "pixnote.h"

#include <new>
#include <optional>
#include <string>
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

// One run of the plan, to its end: the status, and the fatal error that
// ended it, if one did.
struct ending {
    int status = 0;
    std::optional<fatal_error> failure;
};

ending run_to_end(run_state& run, const plan& asked)
{
    ending result;
    try {
        result.status = run_pixnote(run, asked);
        abandon(run);
    } catch (const fatal_error& error) {
        abandon(run);
        result = {1, error};
    } catch (...) {
        // Memory ran out past the one buffer: the same end as for the buffer.
        abandon(run);
        result = {1, fatal_error{error::no_io_buffer, messages::no_io_buffer}};
    }
    return result;
}

int report(const fatal_error& error)
{
    platform::output_stream& err = platform::standard_error();
    err.print("Error (line %d): ", error.number);
    err.write(error.message);
    return 1;
}

// ---------------------------------------------------------------- many pictures

// One line for each picture of the batch form, on a line of its own: on
// standard output how it went, on standard error why it failed.
bool report_picture(std::string_view name, const run_state& run, const ending& end)
{
    platform::output_stream& out = platform::standard_output();
    if (!out.at_line_start()) out.write("\n");
    const std::string shown(name);
    if (end.failure) {
        out.flush();
        platform::output_stream& err = platform::standard_error();
        err.print("%s: Error (line %d): ", shown.c_str(), end.failure->number);
        err.write(end.failure->message);
        err.flush();
        return false;
    }
    if (run.list_mode)
        out.print("%s: listed.\n", shown.c_str());
    else if (run.swapped)
        out.print("%s: rewritten.\n", shown.c_str());
    else
        out.print("%s: no comment to delete, left as it was.\n", shown.c_str());
    return true;
}

// The batch form: each GIF named in turn, as `pixnote OPTIONS GIF` would
// run it, each rewritten on its own; the rest are still done when one
// fails.  Nothing is kept from one picture to the next.
int run_many(const plan& asked, const std::vector<std::string_view>& arguments)
{
    plan one = asked;
    one.many = false;
    bool all_done = true;
    for (std::size_t index = asked.first_name; index < arguments.size(); ++index) {
        // The name as the GIF's name is built (upper case, ".GIF" added),
        // then each file it stands for.
        std::string pattern;
        try {
            build_name(pattern, arguments[index], ".gif", error::gif_name_too_long);
        } catch (const fatal_error& error) {
            run_state run;
            all_done = report_picture(arguments[index], run, {1, error}) && all_done;
            continue;
        }
        bool any = platform::for_each_file_named(pattern, [&](std::string_view name) {
            one.gif_argument = name;
            run_state run;
            ending end = run_to_end(run, one);
            all_done = report_picture(run.gif_name.empty() ? name : run.gif_name, run, end) && all_done;
        });
        if (!any) {
            // A pattern that matches nothing names a GIF that is not there.
            run_state run;
            try {
                fatal(error::gif_not_opened, messages::cannot_open, pattern.c_str(), "input");
            } catch (const fatal_error& error) {
                all_done = report_picture(pattern, run, {1, error}) && all_done;
            }
        }
    }
    // The lines of the pictures done must have arrived.
    if (!platform::standard_output().flush()) return report({error::console_failed, messages::write_error});
    return all_done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // The error stream first, so that no file the run opens can leave it
    // without a descriptor for its message.
    platform::standard_error();
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    plan asked = parse_command_line(arguments);
    if (asked.many && asked.shown == plan::usage::none) return run_many(asked, arguments);
    run_state run;
    ending end = run_to_end(run, asked);
    return end.failure ? report(*end.failure) : end.status;
}
