// The run's own services: fatal, names, the buffer, the temporary output
// and the swap that puts it in the GIF's place.
#include "ascii.h"
#include "hints.h"
#include "pixnote.h"
#include "this_process.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace pixnote {

void fatal(int number, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1);
    if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    // Every conversion in the messages is a name's %s.
    std::vector<std::string> names;
    va_start(args, format);
    for (const char* at = format; (at = std::strstr(at, "%s")) != nullptr; at += 2)
        names.emplace_back(va_arg(args, const char*));
    va_end(args);
    throw fatal_error{number, std::string(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0), {},
                      std::move(names)};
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
    if (name.size() > longest_name) fatal(too_long, messages::name_too_long, name.c_str());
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
    // its header is read, as the run always showed it.
    auto wrong = [&p] {
        p.shown = p.gif_argument ? plan::usage::after_header : plan::usage::at_once;
        return p;
    };
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string_view argument = arguments[index];
        if (!argument.empty() && argument[0] == '-') {
            // In the batch form every option stands before the names, so
            // that every picture gets the same.
            if (p.many && p.gif_argument) {
                p.shown = plan::usage::at_once;
                return p;
            }
            for (char letter : argument.substr(1)) {
                if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
                // The output is opened, and the version raised, for the modes
                // in force at the GIF name; a mode changed behind it could
                // only leave a half-made output, so it is refused.
                bool mode_letter = letter == 'a' || letter == 'd' || letter == 's' || letter == 'm';
                if (mode_letter && p.gif_argument) return wrong();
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
                default: return wrong();
                }
            }
        } else if (!p.gif_argument) {
            p.gif_argument = argument;
            p.verbose_at_gif = verbose;
            p.first_name = index;
        } else if (!p.many) {
            if (!p.add_mode) return wrong();
            p.comment_files.push_back({argument, verbose});
        }
    }
    if (!p.gif_argument) p.shown = plan::usage::at_once;
    p.verbose = verbose;
    return p;
}

void make_temp_name(run_state& run, std::string& target)
{
    char text[24];
    std::snprintf(text, sizeof text, "gc%d.%u", platform::process_number(), unsigned{run.temp_counter});
    ++run.temp_counter;
    std::string_view base = base_name(run.gif_name);
    std::string name = run.gif_name.substr(0, run.gif_name.size() - base.size()) + text;
    if (name.size() > longest_name) fatal(error::temporary_name_too_long, messages::name_too_long, name.c_str());
    target = name;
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

// Ends the run as `fatal` does, with the line that says where and why.
[[noreturn]] void fatal_with_hint(std::string hint, int number, const char* format, const char* first,
                                  const char* second)
{
    try {
        fatal(number, format, first, second);
    } catch (fatal_error& failure) {
        failure.hint = std::move(hint);
        throw;
    }
}

// Why the rename from `from` to `to` failed, and in which directory; the
// GIF's entry as it is spelled on disk.
std::string rename_refused_hint(const run_state& run, std::string_view from, std::string_view to)
{
    return platform::rename_refused_hint(from, to, gif_directory(run), run.gif_place->directory,
                                         platform::last_failure_reason());
}

}  // namespace

void obtain_io_buffer(run_state& run, unsigned char* (*allocate)(std::size_t))
{
    run.io_buffer.reset((allocate ? allocate : allocate_with_new)(io_buffer_size));
    if (!run.io_buffer) throw fatal_error{error::no_io_buffer, messages::no_io_buffer};
}

void open_gif_input(run_state& run)
{
    if (run.list_mode) {
        // Only read: a GIF spelled exactly as named is the one listed.
        run.gif_in = platform::open_input(run.gif_name, platform::name_use::read);
        if (!run.gif_in.is_open()) fatal(error::gif_not_opened, messages::cannot_open, run.gif_name.c_str(), "input");
        return;
    }
    // A run that waited for the lock may find the name holding the GIF the
    // other run swapped in: that one is read instead, so neither change is
    // lost.  Each new GIF there is one more run finished; a name that keeps
    // changing past any number of waiting runs is left alone.
    constexpr int most_attempts = 100;
    // Where the system cannot exchange two names, another run leaves the
    // name empty for a moment between its two renames: a GIF that is not
    // there is looked for again once that run's renames are done, a few
    // times, and within one lock wait in all.
    constexpr int most_misses = 50;
    platform::bounded_wait looking;
    for (int attempt = 1, misses = 0;; ++attempt) {
        run.gif_place = platform::locate(run.gif_name);
        platform::file gif;
        if (run.gif_place) gif = platform::file::open_read(*run.gif_place);
        if (!gif.is_open()) {
            if (!run.gif_place || ++misses == most_misses || looking.over())
                fatal(error::gif_not_opened, messages::cannot_open, run.gif_name.c_str(), "input");
            { platform::rename_lock swap_done(*run.gif_place, false); }
            looking.pause(1);
            continue;
        }
        // A file system without whole-file locks still has the checks of
        // the name below and before the swap.
        if (gif.lock_for_rewrite() == platform::file::rewrite_lock::busy)
            fatal(error::gif_in_use, messages::in_use, run.gif_name.c_str());
        bool here;
        {
            // Not in the middle of another run's renames, whose own link
            // and unlink change the new GIF's stamp.
            platform::rename_lock swap_done(*run.gif_place, false);
            here = gif.is_at(*run.gif_place);
            if (here) run.gif_stamp = gif.stamp();
        }
        if (here) {
            run.writers_watched = gif.watch_for_writers();
            // A rewrite reads as it writes, a buffer at a time, and writes
            // the image data from this buffer (the streams' lending).
            const std::size_t buffer = run.list_mode ? platform::input_stream::buffer_size
                                                     : platform::output_stream::large_buffer_size;
            run.gif_in = platform::input_stream(std::move(gif), buffer);
            if (!run.writers_watched) run.gif_in.keep_digest();
            return;
        }
        if (attempt == most_attempts)
            fatal(error::gif_replaced, messages::replaced, run.gif_name.c_str());
    }
}

void create_temp_output(run_state& run)
{
    // The names the copy may take, checked for length before anything is
    // written.  The counter is 16 bits: when it would come round again,
    // every name has been tried.
    make_temp_name(run, run.out_name);
    run.temp_counter = 0;
    run.out_name.clear();
    auto name_for = [&run](platform::replacement::purpose purpose) -> std::string {
        if (run.temp_counter == 0xFFFF) return {};
        std::string& name = purpose == platform::replacement::purpose::copy ? run.out_name : run.old_name;
        make_temp_name(run, name);
        return std::string(base_name(name));
    };
    run.copy.emplace(*run.gif_place, name_for);
    platform::file output = run.copy->create();
    if (!output.is_open())
        fatal_with_hint(platform::directory_refused_hint(gif_directory(run), run.gif_place->directory,
                                                         platform::last_failure_reason()),
                        error::temporary_not_created, messages::cannot_open, "temporary", "output");
    run.gif_out.open(std::move(output), platform::output_stream::mode::binary,
                     platform::output_stream::large_buffer_size);
}

void swap_in(run_state& run)
{
    platform::file& output = run.gif_out.underlying();
    platform::file& gif = run.gif_in.underlying();
    // 1. The whole new GIF on the disk before it takes the GIF's name, so a
    //    power cut leaves one complete picture there.
    if (!run.gif_out.flush_to_disk()) write_failed(error::output_not_flushed);
    // 2. The board must be able to read the new GIF as it read the old one,
    //    and no one else.  A copy without a name yet is the "temporary".
    const char* copy_name = run.out_name.empty() ? "temporary" : run.out_name.c_str();
    switch (run.copy->give_access(output, gif)) {
    case platform::replace_result::owner_not_given:
        fatal(error::owner_not_given, messages::owner_not_given, copy_name, run.gif_name.c_str());
    case platform::replace_result::access_not_given:
        fatal(error::access_not_given, messages::access_not_given, copy_name, run.gif_name.c_str());
    default: break;
    }
    // 3. The last checks before the swap: one file of that DOS name, still
    //    the GIF this run read, as it was read.  A GIF another program put
    //    there or wrote over meanwhile is not thrown away.  The GIF was
    //    opened as spelled; a second spelling of its name, there from the
    //    start or since, makes the name ambiguous, and no file is guessed.
    bool ambiguous = false;
    auto unchanged = [&] {
        if (platform::has_case_twin(*run.gif_place, run.gif_name)) {
            ambiguous = true;
            return false;
        }
        if (!gif.is_at(*run.gif_place) || gif.stamp() != run.gif_stamp) return false;
        return run.writers_watched ? !gif.writers_seen() : platform::holds_bytes_of(gif, run.gif_in.digest());
    };
    // 4. The swap, named by the step that failed.
    if (run.directory_flush_later) run.copy->leave_directory_flush();
    const char* aside = run.old_name.empty() ? run.out_name.c_str() : run.old_name.c_str();
    switch (run.copy->commit(output, gif, unchanged)) {
    case platform::replace_result::done: break;
    case platform::replace_result::not_closed: write_failed(error::output_not_closed);
    case platform::replace_result::changed:
        if (ambiguous) fatal(error::gif_not_opened, messages::cannot_open, run.gif_name.c_str(), "input");
        fatal(error::gif_replaced, messages::replaced, run.gif_name.c_str());
    case platform::replace_result::not_put_aside:
        fatal_with_hint(rename_refused_hint(run, run.gif_place->entry, base_name(aside)), error::gif_not_put_aside,
                        messages::cannot_rename, run.gif_name.c_str(), aside);
    case platform::replace_result::not_durable: write_failed(error::output_not_flushed);
    default:
        fatal_with_hint(rename_refused_hint(run, base_name(run.out_name), run.gif_place->entry),
                        error::output_not_in_place,
                        messages::cannot_rename, run.out_name.c_str(), run.gif_name.c_str());
    }
    run.copy.reset();
    run.swapped = true;
    // The lock goes with the last handle of the old GIF.
    run.gif_in.close();
}

void add_comment_file(run_state& run, const std::string& name, platform::output_stream& out)
{
    platform::input_stream comment = platform::open_input(name);
    platform::file& source = comment.underlying();
    // The run's own output read as a comment would grow as it is read, and
    // so would standard output redirected into the comment file.
    if (source.same_file_as(out.underlying()) || source.same_file_as(run.out().underlying())) {
        run.err().print(messages::comment_skipped, name.c_str());
        return;
    }
    if (!comment.is_open()) {
        // A file that is not there is left out, as it always was, unless the
        // old comments go for it: a delete never goes on without the new
        // comment.  One that is there and cannot be opened is a fault to
        // report, not a comment to drop.
        if (run.delete_mode || source.why() != platform::open_failure::missing)
            fatal(error::comment_not_opened, messages::comment_not_opened, name.c_str());
        run.err().print(messages::comment_skipped, name.c_str());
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
