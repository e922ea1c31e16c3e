// The run's own services: fatal, names, the buffer, the temporary output
// and the swap that puts it in the GIF's place.
#include "platform/ascii.h"
#include "platform/hints.h"
#include "pixnote.h"
#include "platform/this_process.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace pixnote {

void fatal(int number, const char* format, std::initializer_list<const char*> names)
{
    throw platform::failure_of(number, format, names);
}

void fatal(const platform::hints& met, int number, const char* format, std::initializer_list<const char*> names)
{
    fatal_error made = platform::failure_of(number, format, names);
    made.met = met;
    throw made;
}

namespace {

// A message that names nothing.
[[noreturn]] void fatal_text(int number, const char* text) { throw fatal_error{number, text}; }

}  // namespace

void read_failed(int number) { fatal_text(number, messages::read_error); }

void write_failed(int number) { fatal_text(number, messages::write_error); }

void bad_data(int number) { fatal_text(number, messages::bad_data); }

std::string_view base_name(std::string_view name)
{
    // Past the last drive colon, then the last of each separator.
    for (char mark : {':', '/', '\\'}) {
        std::size_t at = name.rfind(mark);
        if (at != std::string_view::npos) name.remove_prefix(at + 1);
    }
    return name;
}

void build_name(std::string& target, std::string_view argument, std::string_view extension, int too_long)
{
    std::string name(argument);
    if (base_name(name).find('.') == std::string_view::npos) name += extension;
    if (name.size() > longest_name) fatal(too_long, messages::name_too_long, {name.c_str()});
    platform::make_ascii_upper(name);
    target = name;
}

plan parse_command_line(argument_list arguments)
{
    plan p;
    if (arguments.empty()) {
        p.shown = plan::usage::at_once;
        return p;
    }
    bool verbose = false;
    // The usage screen for what stands behind the GIF's name comes once
    // its header is read: a batch file that relies on that order sees it.
    auto wrong = [&p](plan::mistake why, std::string_view argument, char letter) {
        p.shown = p.gif_argument ? plan::usage::after_header : plan::usage::at_once;
        p.wrong = why;
        p.wrong_argument = argument;
        p.wrong_letter = letter;
        return p;
    };
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string_view argument = arguments[index];
        if (!argument.empty() && argument[0] == '-') {
            // In the batch form every option stands before the names, so
            // that every picture gets the same.
            if (p.many && p.gif_argument) {
                wrong(plan::mistake::option_among_names, argument, 0);
                p.shown = plan::usage::at_once;
                return p;
            }
            for (char given : argument.substr(1)) {
                char letter = given;
                if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
                // The output is opened, and the version raised, for the modes
                // in force at the GIF name; a mode changed behind it could
                // only leave a half-made output, so it is refused.
                bool mode_letter = letter == 'a' || letter == 'd' || letter == 's' || letter == 'm';
                if (mode_letter && p.gif_argument) return wrong(plan::mistake::mode_behind_gif, argument, given);
                switch (letter) {
                case 'm': p.many = true; break;
                case 'a':
                    p.add_mode = true;
                    p.list_mode = false;
                    break;
                case 'd':
                    p.delete_mode = true;
                    p.list_mode = false;
                    break;
                case 's':
                    p.list_mode = true;
                    p.add_mode = p.delete_mode = false;
                    break;
                case 't': p.as_text = true; break;
                case 'v': verbose = true; break;
                case 'h':
                case '?': return wrong(plan::mistake::asked, argument, given);
                default: return wrong(plan::mistake::unknown_option, argument, given);
                }
            }
        } else if (!p.gif_argument) {
            p.gif_argument = argument;
            p.verbose_at_gif = verbose;
            p.first_name = index;
        } else if (!p.many) {
            if (!p.add_mode) return wrong(plan::mistake::name_outside_add_mode, argument, 0);
            p.comment_files.push_back({argument, verbose});
        }
    }
    if (!p.gif_argument) {
        p.shown = plan::usage::at_once;
        p.wrong = plan::mistake::no_gif;
    }
    p.verbose = verbose;
    return p;
}

std::string temp_stem(const run_state& run)
{
    char text[24];
    std::snprintf(text, sizeof text, "gc%d.", platform::process_number());
    std::string stem = text;
    // Checked for the first name before anything is written.
    std::string first = in_gif_directory(run, stem + "0");
    if (first.size() > longest_name) fatal(error::temporary_name_too_long, messages::name_too_long, {first.c_str()});
    return stem;
}

std::string in_gif_directory(const run_state& run, std::string_view entry)
{
    std::string_view name = run.gif_name;
    return std::string(name.substr(0, name.size() - base_name(name).size())).append(entry);
}

namespace {

unsigned char* allocate_with_new(std::size_t size) { return new (std::nothrow) unsigned char[size]; }

// The GIF's directory as the program names it, "D:\PICS\" for
// D:\PICS\SUNSET.GIF: the hints beside 138, 179 and 182 say where it is.
std::string_view gif_directory(const run_state& run)
{
    std::string_view name = run.gif_name;
    return name.substr(0, name.size() - base_name(name).size());
}

const std::string& host_directory(const run_state& run) { return run.rewriting->where().directory; }

// Ends the run as `fatal` does, with the line that says where and why.
[[noreturn]] void fatal_with_hint(std::string hint, int number, const char* format, const char* first,
                                  const char* second)
{
    fatal_error made = platform::failure_of(number, format, {first, second});
    made.hint = std::move(hint);
    throw made;
}

[[noreturn]] void fatal_text_with_hint(std::string hint, int number, const char* text)
{
    fatal_error made{number, text};
    made.hint = std::move(hint);
    throw made;
}

// The failure of a step of the swap, as the run reports it: each step has
// its number, and the names in the message are DOS names.
[[noreturn]] void swap_failed(const run_state& run, const platform::rewrite_failure& failure)
{
    using step = platform::rewrite_step;
    const std::string copy = failure.copy_entry.empty() ? std::string("temporary")
                                                        : in_gif_directory(run, failure.copy_entry);
    std::string hint;
    // A double fault leaves two files where one was: the operator is told
    // which entry holds the other.
    if (!failure.stranded.empty())
        hint = platform::left_behind_hint(failure.stranded, "the file that was under the GIF's name",
                                          gif_directory(run), host_directory(run), {});
    switch (failure.step) {
    case step::not_flushed:
        fatal_text_with_hint(platform::write_refused_hint(gif_directory(run), host_directory(run), failure.reason),
                             error::output_not_flushed, messages::write_error);
    case step::not_closed:
        fatal_text_with_hint(platform::write_refused_hint(gif_directory(run), host_directory(run), failure.reason),
                             error::output_not_closed, messages::write_error);
    case step::owner_not_given:
        fatal_with_hint(platform::access_refused_hint(gif_directory(run), host_directory(run), failure.reason),
                        error::owner_not_given, messages::owner_not_given, copy.c_str(), run.gif_name.c_str());
    case step::access_not_given:
        fatal_with_hint(platform::access_refused_hint(gif_directory(run), host_directory(run), failure.reason),
                        error::access_not_given, messages::access_not_given, copy.c_str(), run.gif_name.c_str());
    case step::ambiguous:
        fatal(failure.met, error::gif_not_opened, messages::cannot_open, {run.gif_name.c_str(), "input"});
    case step::changed: fatal_with_hint(hint, error::gif_replaced, messages::replaced, run.gif_name.c_str(), nullptr);
    case step::not_put_aside:
        fatal_with_hint(platform::rename_refused_hint(run.rewriting->where().entry, failure.copy_entry,
                                                      gif_directory(run), host_directory(run), failure.reason),
                        error::gif_not_put_aside, messages::cannot_rename, run.gif_name.c_str(), copy.c_str());
    case step::not_durable:
        fatal_text_with_hint(
            hint.empty() ? platform::directory_not_flushed_hint(gif_directory(run), host_directory(run), failure.reason)
                         : hint,
            error::output_not_flushed, messages::write_error);
    default:
        fatal_with_hint(platform::rename_refused_hint(failure.copy_entry, run.rewriting->where().entry,
                                                      gif_directory(run), host_directory(run), failure.reason),
                        error::output_not_in_place, messages::cannot_rename, copy.c_str(), run.gif_name.c_str());
    }
}

}  // namespace

void obtain_io_buffer(run_state& run, unsigned char* (*allocate)(std::size_t))
{
    run.io_buffer.reset((allocate ? allocate : allocate_with_new)(io_buffer_size));
    if (!run.io_buffer) throw fatal_error{error::no_io_buffer, messages::no_io_buffer};
}

void open_gif_input(run_state& run)
{
    if (run.list_mode || run.looking_ahead) {
        // Only read: a GIF spelled exactly as named is the one listed; one
        // looked at before a change is found as the change will find it.
        run.listed = platform::open_input(run.gif_name,
                                          run.list_mode ? platform::name_use::read : platform::name_use::replace);
        if (!run.listed.is_open())
            fatal(run.listed.open_hints(), error::gif_not_opened, messages::cannot_open,
                  {run.gif_name.c_str(), "input"});
        return;
    }
    run.rewriting = std::make_unique<platform::rewrite>(temp_stem(run));
    const platform::rewrite_failure opened = run.rewriting->open(run.gif_name, run.before_waiting_for_lock);
    switch (opened.step) {
    case platform::rewrite_step::done: return;
    case platform::rewrite_step::busy: fatal(opened.met, error::gif_in_use, messages::in_use, {run.gif_name.c_str()});
    case platform::rewrite_step::replaced:
        fatal(opened.met, error::gif_replaced, messages::replaced, {run.gif_name.c_str()});
    default: fatal(opened.met, error::gif_not_opened, messages::cannot_open, {run.gif_name.c_str(), "input"});
    }
}

void create_temp_output(run_state& run)
{
    if (platform::rewrite_failure failure = run.rewriting->create_copy())
        fatal_with_hint(platform::directory_refused_hint(gif_directory(run), host_directory(run), failure.reason),
                        error::temporary_not_created, messages::cannot_open, "temporary", "output");
}

void swap_in(run_state& run)
{
    run.swap_waiting = false;
    using flush = platform::rewrite::directory_flush;
    if (platform::rewrite_failure failure = run.rewriting->commit(run.directory_flush_later ? flush::later : flush::now))
        swap_failed(run, failure);
    run.swapped = true;
}

void finish_swap(run_state& run, const platform::rewrite_failure& flush_failure)
{
    if (platform::rewrite_failure failure = run.rewriting->finish(flush_failure)) {
        run.swapped = false;
        swap_failed(run, failure);
    }
}

void report_swap_notes(const run_state& run)
{
    if (!run.swapped || !run.rewriting) return;
    const platform::rewrite& done = *run.rewriting;
    platform::output_stream& err = run.warnings ? *run.warnings : platform::standard_error();
    if (done.owner_changed())
        platform::write_hint(err, platform::left_behind_hint(done.where().entry,
                                                             "the new GIF, now this user's: its owner could not be kept",
                                                             gif_directory(run), host_directory(run), {}));
    if (!done.leftover().empty())
        platform::write_hint(err, platform::left_behind_hint(done.leftover(), "the old GIF, which could not be removed",
                                                             gif_directory(run), host_directory(run),
                                                             done.leftover_reason()));
    err.flush();
}

std::string copy_write_hint(const run_state& run)
{
    if (!run.rewriting) return {};
    std::string reason = run.rewriting->copy_failure_reason();
    if (reason.empty()) return {};
    return platform::write_refused_hint(gif_directory(run), host_directory(run), reason);
}

void add_comment_file(run_state& run, const std::string& name, platform::output_stream& out)
{
    platform::input_stream comment = platform::open_input(name);
    // The run's own output read as a comment would grow as it is read, and
    // so would standard output redirected into the comment file.
    if ((run.rewriting && run.rewriting->is_copy(comment)) || comment.same_file_as(run.out())) {
        run.err().print(messages::comment_skipped, name.c_str());
        return;
    }
    if (!comment.is_open()) {
        // A file that is not there is left out, with a line that says so, unless the
        // old comments go for it: a delete never goes on without the new
        // comment.  One that is there and cannot be opened is a fault to
        // report, not a comment to drop.
        if (run.delete_mode || comment.why() != platform::open_failure::missing)
            fatal(comment.open_hints(), error::comment_not_opened, messages::comment_not_opened, {name.c_str()});
        run.err().print(messages::comment_skipped, name.c_str());
        run.met.add(comment.open_hints());
        return;
    }
    add_comment(run, comment, name, out);
    comment.close();
}

void check_console(run_state& run)
{
    if (!run.out().flush()) write_failed(error::console_failed);
}

}  // namespace pixnote
