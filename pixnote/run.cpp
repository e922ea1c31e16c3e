// The run's own services: fatal, names, the buffer, the temporary output
// and the swap that puts it in the GIF's place.
#include "ascii.h"
#include "pixnote.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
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
    throw fatal_error{number, std::string(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0)};
}

void read_failed(int number) { fatal(number, "%s", messages::read_error); }

void write_failed(int number) { fatal(number, "%s", messages::write_error); }

void bad_data(int number) { fatal(number, "%s", messages::bad_data); }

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

}  // namespace

void obtain_io_buffer(run_state& run, unsigned char* (*allocate)(std::size_t))
{
    run.io_buffer.reset((allocate ? allocate : allocate_with_new)(io_buffer_size));
    if (!run.io_buffer) fatal(error::no_io_buffer, "%s", messages::no_io_buffer);
}

void open_gif_input(run_state& run)
{
    if (run.list_mode) {
        run.gif_in = platform::open_input(run.gif_name);
        if (!run.gif_in.is_open()) fatal(error::gif_not_opened, messages::cannot_open, run.gif_name.c_str(), "input");
        return;
    }
    // A run that waited for the lock may find the name holding the GIF the
    // other run swapped in: that one is read instead, so neither change is
    // lost.  Each new GIF there is one more run finished; a name that keeps
    // changing past any number of waiting runs is left alone.
    constexpr int most_attempts = 100;
    // Between its two renames another run leaves the name empty for a
    // moment: a GIF that is not there is looked for again once that
    // run's renames are done, a few times where they cannot be waited for.
    // The looking has an end in time too, as the lock wait has: a holder
    // of the directory's lock that never lets go holds up one wait only.
    constexpr int most_misses = 50;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::lock_wait_milliseconds);
    for (int attempt = 1, misses = 0;; ++attempt) {
        run.gif_place = platform::locate(run.gif_name);
        platform::file gif;
        if (run.gif_place) gif = platform::file::open_read(*run.gif_place);
        if (!gif.is_open()) {
            if (!run.gif_place || ++misses == most_misses || std::chrono::steady_clock::now() >= give_up)
                fatal(error::gif_not_opened, messages::cannot_open, run.gif_name.c_str(), "input");
            { platform::rename_lock swap_done(*run.gif_place, false); }
            platform::pause_milliseconds(1);
            continue;
        }
        // A file system without whole-file locks still has the checks of
        // the name below and before the swap.
        if (gif.lock_for_rewrite() == platform::file::rewrite_lock::busy)
            fatal(error::gif_in_use, messages::in_use, run.gif_name.c_str());
        if (gif.is_at(*run.gif_place)) {
            run.gif_stamp = gif.stamp();
            run.gif_in = platform::input_stream(std::move(gif));
            return;
        }
        if (attempt == most_attempts)
            fatal(error::gif_replaced, messages::replaced, run.gif_name.c_str());
    }
}

void create_temp_output(run_state& run)
{
    // Another run with the same process number may own a name already: its
    // file is never emptied, the counter moves on to a free one.
    for (;;) {
        make_temp_name(run, run.out_name);
        run.out_place = platform::beside(*run.gif_place, base_name(run.out_name));
        platform::file output;
        {
            // A stop from its creation to the swap takes the output with it.
            platform::interruptions_held held;
            output = platform::file::create_exclusive(*run.out_place);
            if (output.is_open()) platform::remove_if_interrupted(run.out_place);
        }
        if (output.is_open()) {
            run.gif_out.open(std::move(output), platform::output_stream::mode::binary);
            run.out_created = true;
            return;
        }
        // The counter is 16 bits; when it would come round again, every
        // name has been tried.
        if (output.why() != platform::open_failure::exists || run.temp_counter == 0xFFFF)
            fatal(error::temporary_not_created, messages::cannot_open, "temporary", "output");
    }
}

namespace {

// Puts the old GIF aside under the next free temporary name.
void move_gif_aside(run_state& run)
{
    for (;;) {
        make_temp_name(run, run.old_name);
        run.old_place = platform::beside(*run.gif_place, base_name(run.old_name));
        platform::rename_result moved = platform::rename_no_replace(*run.gif_place, *run.old_place);
        if (moved == platform::rename_result::done) return;
        if (moved != platform::rename_result::taken || run.temp_counter == 0xFFFF)
            fatal(error::gif_not_put_aside, messages::cannot_rename, run.gif_name.c_str(), run.old_name.c_str());
    }
}

}  // namespace

void swap_in(run_state& run)
{
    platform::file& output = run.gif_out.underlying();
    platform::file& gif = run.gif_in.underlying();
    // 1. The whole new GIF on the disk before the old one goes aside, so a
    //    power cut leaves one complete picture under some name.
    if (!run.gif_out.flush_to_disk()) write_failed(error::output_not_flushed);
    // 2. The board must be able to read the new GIF as it read the old one:
    //    its owner and group (which clears no bit set after it), then its
    //    permission bits.  A file system without permission bits refuses
    //    those; the new file then keeps the bits it was created with.
    if (!output.copy_owner_from(gif))
        fatal(error::owner_not_given, messages::owner_not_given, run.out_name.c_str(), run.gif_name.c_str());
    (void)output.copy_permissions_from(gif);
    // The temporary name must still hold what this run wrote: another
    // file put there is neither swapped in nor removed.
    if (!output.is_at(*run.out_place)) {
        run.out_created = false;
        platform::remove_if_interrupted(std::nullopt);
        fatal(error::output_not_in_place, messages::cannot_rename, run.out_name.c_str(), run.gif_name.c_str());
    }
    if (!run.gif_out.close()) write_failed(error::output_not_closed);

    // 3. The name must still hold the GIF this run read, as it was read: a
    //    GIF another program put there or wrote over meanwhile is not
    //    thrown away.
    if (!gif.is_at(*run.gif_place) || gif.stamp() != run.gif_stamp)
        fatal(error::gif_replaced, messages::replaced, run.gif_name.c_str());

    {
        // A stop from here on waits until the renames are done, and so
        // does a run that looks for the GIF meanwhile.
        platform::interruptions_held held;
        platform::rename_lock renaming(*run.gif_place, true);

        // 4. The old GIF aside; the rename never replaces, so names in use
        //    are passed over, and the GIF stays where it is until one is free.
        move_gif_aside(run);
        if (!gif.is_at(*run.old_place)) {
            // Replaced in the moment between the check and the rename: what
            // was moved goes back.
            (void)platform::rename_back(*run.old_place, *run.gif_place);
            fatal(error::gif_replaced, messages::replaced, run.gif_name.c_str());
        }

        // 5. The new GIF in under the name the old one has on disk: pic.gif
        //    stays pic.gif.  When it cannot go, the old one goes back first,
        //    to exactly that entry; when even that fails, both files stay
        //    for the operator.
        if (platform::rename_no_replace(*run.out_place, *run.gif_place) != platform::rename_result::done) {
            if (!platform::rename_back(*run.old_place, *run.gif_place)) {
                run.out_created = false;
                platform::remove_if_interrupted(std::nullopt);
            }
            fatal(error::output_not_in_place, messages::cannot_rename, run.out_name.c_str(), run.gif_name.c_str());
        }
        run.out_created = false;
        platform::remove_if_interrupted(std::nullopt);

        // 6. The old GIF goes before a stop held meanwhile can end the run;
        //    a failure here leaves a stray file, not a fault.
        (void)platform::remove_file(*run.old_place);
    }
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
