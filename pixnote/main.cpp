// pixnote: lists, adds and deletes the Comment Extensions of one GIF.  A
// run that changes the GIF writes a whole new one beside it and swaps it in
// only when every byte of it is on the disk.
#include "platform/about.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/hints.h"
#include "pixnote.h"
#include "platform/program.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace pixnote;

namespace {

// The answer to --help: every option, unlike the usage screen, which keeps
// its own text; between it and the example, the line on drive letters in
// the system's own words.
constexpr const char* help =
    "Usage: pixnote [-t] [-v] GIF             list the GIF's comments\n"
    "       pixnote -a [-v] GIF FILE...       add each FILE as one comment\n"
    "       pixnote -d [-v] GIF               delete every comment\n"
    "       pixnote -ad [-v] GIF FILE...      the FILEs in place of the comments\n"
    "       pixnote -m [-a|-d|-ad] [-t] [-v] GIF...  each GIF in turn, a line for each\n"
    "  -a  add mode: each name behind GIF is a comment file, put in front\n"
    "  -d  delete mode: every comment goes; with -a, before the new ones come\n"
    "  -m  many pictures: every name is a GIF, each listed or rewritten on its own\n"
    "  -s  list mode, the default: turns -a and -d off again\n"
    "  -t  list the comments readably: control codes and bytes 127 to 255 named\n"
    "  -v  the dimensions tag line first; echo added files; count the comments\n"
    "  -h  the short usage screen, status 1, as any letter not listed here\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "Letters may share one dash (-av).  GIF is a DOS name such as D:\\PICS\\A.GIF\n"
    "(.GIF is added to a name without a dot).  A GIF that changes is rewritten\n"
    "through a copy beside it.\n";
constexpr const char* help_example =
    "Example: pixnote -ad \"D:\\PICS\\SUNSET.GIF\" pixnote.sdi\n"
    "Manual: man pixnote (pixnote.txt beside pixnote.exe on Windows)\n";

// The argument at fault, or the letter in its group: "-x", "--verbose",
// "x in -ax".
std::string option_named(const plan& asked)
{
    std::string_view argument = asked.wrong_argument;
    if (!asked.wrong_letter || argument.size() == 2 || argument.starts_with("--")) return std::string(argument);
    std::string text(1, asked.wrong_letter);
    text += " in ";
    text.append(argument);
    return text;
}

// What was wrong with the command line, in a line beside the usage
// screen, which keeps its own text and names neither -m nor --help.
std::string mistake_line(const plan& asked)
{
    using mistake = plan::mistake;
    std::string line = "pixnote: ";
    switch (asked.wrong) {
    case mistake::none: return {};
    case mistake::asked: line += option_named(asked) + " asks for the short usage screen; pixnote --help lists every option"; break;
    case mistake::unknown_option: line += "unknown option " + option_named(asked) + "; pixnote --help lists the options"; break;
    case mistake::no_gif: line += "no GIF named; pixnote --help lists the options"; break;
    case mistake::name_outside_add_mode:
        line.append(asked.wrong_argument);
        line += " behind the GIF's name is a comment file, which only add mode (-a) takes";
        break;
    case mistake::mode_behind_gif:
        line += option_named(asked) + " stands behind the GIF's name; a, d, s and m go before it";
        break;
    case mistake::option_among_names:
        line.append(asked.wrong_argument);
        line += " stands among the names; with -m every option goes before them";
        break;
    }
    return line + "\n";
}

int usage(run_state& run, const plan& asked)
{
    platform::clear_screen();
    platform::output_stream& out = run.out();
    out.write("\nTo INSERT PIXNOTE.SDI: pixnote -a [d:\\path\\]gifname[.gif] pixnote.sdi");
    out.write("\n\nTo EXTRACT PIXNOTE.SDI: pixnote -v [d:\\path\\]gifname[.gif] > pixnote.sdi");
    out.write("\n\nTo DELETE PIXNOTE.SDI: pixnote -d [d:\\path\\]gifname[.gif]");
    out.write("\n\n[.gif] is optional. [\\paths\\] required if GIF in another dir.");
    out.flush();
    platform::write_hint(run.err(), mistake_line(asked));
    return 1;
}

int run_pixnote(run_state& run, const plan& asked)
{
    // 1. The command line, read whole: a wrong one opens nothing.
    if (asked.shown == plan::usage::at_once) return usage(run, asked);
    run.list_mode = asked.list_mode;
    run.add_mode = asked.add_mode;
    run.delete_mode = asked.delete_mode;
    run.as_text = asked.as_text;
    run.verbose = asked.verbose_at_gif;

    // 2. The GIF and its header: as it is to list it, or where only a look
    //    ahead may find that nothing changes; otherwise under the rewrite
    //    lock.
    build_name(run.gif_name, *asked.gif_argument, ".gif", error::gif_name_too_long);
    obtain_io_buffer(run);
    const bool look_first = !run.list_mode && run.delete_mode && asked.comment_files.empty();
    run.looking_ahead = look_first;
    open_gif_input(run);
    gif_header header = read_header(run, run.gif_in());
    if (asked.shown == plan::usage::after_header) return usage(run, asked);

    if (run.list_mode) {
        run.verbose = asked.verbose;
        list_walk(run, run.gif_in());
        run.gif_in().close();
        check_console(run);
        return 0;
    }

    // 3. Nothing to add and no comment to delete: the GIF is left as it is,
    //    not rewritten unchanged, and no copy is made nor lock taken.  The
    //    look ahead costs a read of the GIF; where it finds a comment, the
    //    GIF is opened again under the lock and read from its header.
    if (look_first) {
        if (holds_no_comment(run.gif_in())) {
            run.verbose = asked.verbose;
            report_count(run, 0, "deleted");
            if (run.add_mode) report_count(run, 0, "added");
            check_console(run);
            return 0;
        }
        run.listed.close();
        run.looking_ahead = false;
        open_gif_input(run);
        // The dimensions line is out already.
        run.verbose = false;
        header = read_header(run, run.gif_in());
    }

    // 4. The copy: the header, the new comments, the rest of the stream.
    create_temp_output(run);
    platform::input_stream& in = run.gif_in();
    platform::output_stream& out = run.gif_out();
    if (run.add_mode) raise_version(header);
    write_header(header, out);
    for (const comment_file& named : asked.comment_files) {
        run.verbose = named.verbose;
        build_name(run.comment_name, named.argument, "", error::comment_name_too_long);
        add_comment_file(run, run.comment_name, out);
    }
    run.verbose = asked.verbose;
    {
        // The image data goes out from the input's buffer where it lies.
        platform::pass_through passing(in, out);
        if (run.delete_mode) {
            strip_walk(run, in, out);
            report_count(run, run.deleted_count, "deleted");
        }
        if (run.add_mode) report_count(run, run.added_count, "added");
        copy_rest(in, out);
    }
    // Everything the run prints is out by now: a lost report fails the run
    // while the GIF is still untouched.
    check_console(run);

    // 5. The swap; in the batch form a small picture's waits for the rest
    //    of its group, whose copies reach the disk together.
    if (run.directory_flush_later && run.rewriting->can_wait()) {
        run.rewriting->wait_for_group();
        run.swap_waiting = true;
        return 0;
    }
    swap_in(run);
    return 0;
}

// Closes what is open; a copy that never became the GIF goes with it,
// then the GIF and its lock.  A rewrite that swapped is kept for what it
// has to say, and for its directory's flush where that is the caller's.
void abandon(run_state& run)
{
    if (!run.swapped && !run.swap_waiting) run.rewriting.reset();
    run.listed.close();
}

// One run of the plan, to its end: the status, and the fatal error that
// ended it, if one did.
struct ending {
    int status = 0;
    std::optional<fatal_error> failure;
};

// One step of a run (the whole run, or a swap that waited) to its end.
template <typename step>
ending run_step(run_state& run, step&& taken)
{
    ending result;
    // What the platform had to say on the way comes behind the message,
    // in one place for every failure.
    auto with_met = [&run](fatal_error& error) {
        platform::hints own = std::move(error.met);
        error.met = std::move(run.met);
        error.met.add(own);
    };
    try {
        result.status = taken();
        abandon(run);
    } catch (fatal_error& error) {
        run.swap_waiting = false;
        // A write of the copy that failed says why and where; a GIF that
        // is not there, where it was looked for, unless what was met on
        // the way says more (a drive, a name that needs quotes).
        if (error.hint.empty()) error.hint = copy_write_hint(run);
        abandon(run);
        with_met(error);
        if (error.met.empty() && error.number == error::gif_not_opened && !run.gif_name.empty())
            error.met.add(platform::missing_hint(run.gif_name));
        result = {1, error};
    } catch (const std::bad_alloc&) {
        // Memory ran out past the one buffer: the same end as for the buffer.
        // Nothing else is thrown here; anything else is a fault, not a run's end.
        run.swap_waiting = false;
        abandon(run);
        result = {1, fatal_error{error::no_io_buffer, messages::no_io_buffer}};
        with_met(*result.failure);
    }
    // A run that did not fail says what it passed over at its end.
    if (!run.met.empty()) {
        platform::write_hints(run.err(), run.met);
        run.met = {};
    }
    return result;
}

ending run_to_end(run_state& run, const plan& asked)
{
    return run_step(run, [&] { return run_pixnote(run, asked); });
}

// The message, then the lines that say where and why, if there are any;
// in the batch form each begins with the picture's name, as the message
// does.  The names in them go out as data: shown on a terminal, never
// obeyed.
void write_failure(platform::output_stream& err, const fatal_error& error, std::string_view picture = {})
{
    platform::write_message(err, error);
    auto give = [&](const std::string& line) {
        if (line.empty()) return;
        std::string shown;
        if (!picture.empty()) shown.append(picture).append(": ");
        platform::write_hint(err, shown + line, platform::hint_follows::own_line);
    };
    for (const std::string& line : error.met.lines()) give(line);
    give(error.hint);
}

int report(const fatal_error& error)
{
    platform::output_stream& err = platform::standard_error();
    err.print("Error (line %d): ", error.number);
    write_failure(err, error);
    return 1;
}

// ---------------------------------------------------------------- many pictures

// One line for each picture of the batch form, on a line of its own: on
// standard output how it went, on standard error why it failed.
bool report_picture(std::string_view name, const char* how, const fatal_error* failure)
{
    platform::output_stream& out = platform::standard_output();
    if (!out.at_line_start()) out.write("\n");
    const std::string shown(name);
    if (failure) {
        out.flush();
        platform::output_stream& err = platform::standard_error();
        err.print("%s: Error (line %d): ", shown.c_str(), failure->number);
        write_failure(err, *failure, shown);
        err.flush();
        return false;
    }
    out.print("%s: %s\n", shown.c_str(), how);
    return true;
}

// Pictures of a batch whose rewrites are not yet done: small ones whose
// copies are written and wait to reach the disk together, and ones swapped
// whose directories are not yet flushed.  One flush of a directory serves
// many of its pictures, and a picture's line waits for it, so that every
// line says its change is on the disk.
class lines_to_come {
public:
    void add(std::string name, std::unique_ptr<run_state> run)
    {
        if (waiting_.empty()) since_ = std::chrono::steady_clock::now();
        run->io_buffer.reset();
        waiting_.push_back({std::move(name), std::move(run), {}});
    }
    // Whether a rewrite waiting here is of the file that `name` holds: a
    // picture named twice, or by a link, is done after its group, as one
    // run after another.
    bool holds(std::string_view name) const
    {
        if (waiting_.empty()) return false;
        const std::optional<platform::file_identity> theirs = platform::identity_of(name);
        return theirs && std::any_of(waiting_.begin(), waiting_.end(), [&](const picture& one) {
                   return one.run->rewriting->identity() == theirs;
               });
    }
    // A few dozen at most, and none for long, so that lines keep coming.
    bool due() const
    {
        return waiting_.size() >= most_waiting_ ||
               (!waiting_.empty() && std::chrono::steady_clock::now() - since_ > longest_wait);
    }
    // The waiting copies brought to the disk together and each swapped in
    // turn; each directory flushed once, then each picture's rewrite
    // finished (its old GIF removed, or the swap undone where its directory
    // did not reach the disk), each directory flushed again for the
    // removals, and each line given.  A stop that came meanwhile waits for
    // the lines: it ends the run as the rewrites let go.
    bool give()
    {
        std::vector<platform::rewrite*> group;
        for (picture& one : waiting_) group.push_back(one.run->rewriting.get());
        platform::rewrite::flush_copies(group);
        for (picture& one : waiting_)
            if (one.run->swap_waiting) one.end = run_step(*one.run, [&] {
                swap_in(*one.run);
                return 0;
            });
        std::vector<platform::rewrite_failure> flushed = flush_directories();
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            picture& one = waiting_[i];
            if (one.end.failure) continue;
            one.end = run_step(*one.run, [&] {
                finish_swap(*one.run, flushed[i]);
                return 0;
            });
        }
        flushed = flush_directories();
        bool all_done = true;
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            picture& one = waiting_[i];
            if (one.end.failure) {
                all_done = report_picture(one.name, nullptr, &*one.end.failure) && all_done;
                continue;
            }
            one.run->rewriting->removal_flushed(flushed[i]);
            report_picture(one.name, "rewritten.", nullptr);
            report_swap_notes(*one.run);
        }
        all_done = platform::standard_output().flush() && all_done;
        waiting_.clear();
        return all_done;
    }

private:
    struct picture {
        std::string name;
        std::unique_ptr<run_state> run;
        ending end;
    };
    // Each directory of a picture still being rewritten, flushed once; a
    // failure for each picture, in order.
    std::vector<platform::rewrite_failure> flush_directories()
    {
        std::vector<platform::rewrite*> live;
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            if (waiting_[i].end.failure) continue;
            live.push_back(waiting_[i].run->rewriting.get());
            at.push_back(i);
        }
        std::vector<platform::rewrite_failure> flushed = platform::rewrite::flush_directories(live);
        std::vector<platform::rewrite_failure> each(waiting_.size());
        for (std::size_t k = 0; k < at.size(); ++k) each[at[k]] = flushed[k];
        return each;
    }

    const std::size_t most_waiting_ = platform::rewrite::most_waiting();
    static constexpr std::chrono::milliseconds longest_wait{500};
    std::vector<picture> waiting_;
    std::chrono::steady_clock::time_point since_;
};

// The batch form: each GIF named in turn, as `pixnote OPTIONS GIF` would
// run it, each rewritten on its own; the rest are still done when one
// fails.  Nothing of one picture is kept for the next.
int run_many(const plan& asked, argument_list arguments)
{
    // One listing of a directory serves all its pictures.
    platform::follow_directories();
    plan one = asked;
    one.many = false;
    // Where a picture's run prints nothing of its own, its line can wait
    // for a flush of its directory shared with the next pictures.
    const bool share_flushes = !asked.list_mode && !asked.verbose_at_gif && !asked.verbose;
    lines_to_come waiting;
    bool all_done = true;
    auto report_in_turn = [&](std::string_view name, const char* how, const fatal_error* failure) {
        all_done = waiting.give() && all_done;
        all_done = report_picture(name, how, failure) && all_done;
    };
    for (std::size_t index = asked.first_name; index < arguments.size(); ++index) {
        // The name as the GIF's name is built (upper case, ".GIF" added),
        // then each file it stands for.
        std::string pattern;
        try {
            build_name(pattern, arguments[index], ".gif", error::gif_name_too_long);
        } catch (const fatal_error& failure) {
            report_in_turn(arguments[index], nullptr, &failure);
            continue;
        }
        // Each line names the picture as it was given, so that the operator
        // can paste it back; one a wildcard found, as its directory spells it.
        const std::string_view given = arguments[index];
        const bool expanded = pattern.find_first_of("*?", platform::last_component_of(pattern)) != std::string::npos;
        platform::hints met;
        bool any = platform::for_each_file_named(pattern, [&](std::string_view name) {
            one.gif_argument = name;
            // A picture waiting in the group is done before it is taken
            // again; one whose lock another run holds lets the group go
            // before it waits, as the other run may wait for the group.
            if (waiting.holds(name)) all_done = waiting.give() && all_done;
            auto run = std::make_unique<run_state>();
            run->directory_flush_later = share_flushes;
            run->before_waiting_for_lock = [&] { all_done = waiting.give() && all_done; };
            ending end = run_to_end(*run, one);
            std::string shown(given);
            if (expanded)
                shown = std::string(given.substr(0, platform::last_component_of(given)))
                            .append(name.substr(platform::last_component_of(name)));
            if (end.failure) {
                report_in_turn(shown, nullptr, &*end.failure);
            } else if (run->list_mode) {
                report_in_turn(shown, "listed.", nullptr);
            } else if (!run->swapped && !run->swap_waiting) {
                report_in_turn(shown, "no comment to delete, left as it was.", nullptr);
            } else if (!share_flushes) {
                report_in_turn(shown, "rewritten.", nullptr);
                report_swap_notes(*run);
            } else {
                waiting.add(std::move(shown), std::move(run));
            }
            if (waiting.due()) all_done = waiting.give() && all_done;
        }, met);
        if (!any) {
            // A pattern that matches nothing names a GIF that is not there.
            fatal_error missing = platform::failure_of(error::gif_not_opened, messages::cannot_open, {pattern.c_str(), "input"});
            missing.met = std::move(met);
            report_in_turn(given, nullptr, &missing);
        }
    }
    all_done = waiting.give() && all_done;
    // The lines of the pictures done must have arrived.
    if (!platform::standard_output().flush()) return report({error::console_failed, messages::write_error});
    return all_done ? 0 : 1;
}

}  // namespace

int kit_main(int argc, char** argv)
{
    const std::string help_text = std::string(help) + platform::drive_help + help_example;
    if (auto answered = platform::answer_help_or_version(argc, argv, "pixnote", help_text)) return *answered;
    // The error stream is made before any file is opened, so a message has
    // its way out even when the run uses up every descriptor it may have.
    platform::standard_error();
    const argument_list arguments(argv + 1, static_cast<std::size_t>(argc - 1));
    plan asked = parse_command_line(arguments);
    if (asked.many && asked.shown == plan::usage::none) return run_many(asked, arguments);
    run_state run;
    ending end = run_to_end(run, asked);
    if (end.failure) return report(*end.failure);
    report_swap_notes(run);
    return end.status;
}
