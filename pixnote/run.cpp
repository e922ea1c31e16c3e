// The run's own services: fatal, names, the buffer, the temporary output
// and the swap that puts it in the GIF's place.
#include "pixnote.h"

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
    if (name.size() > longest_name) fatal(too_long, "Name \"%s\" is too long.\n", name.c_str());
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    target = name;
}

void make_temp_name(run_state& run, std::string& target)
{
    char text[24];
    std::snprintf(text, sizeof text, "gc%d.%u", platform::process_number(), unsigned{run.temp_counter});
    ++run.temp_counter;
    std::string_view base = base_name(run.gif_name);
    std::string name = run.gif_name.substr(0, run.gif_name.size() - base.size()) + text;
    if (name.size() > longest_name) fatal(712, "Name \"%s\" is too long.\n", name.c_str());
    target = name;
}

namespace {

unsigned char* allocate_with_new(std::size_t size) { return new (std::nothrow) unsigned char[size]; }

}  // namespace

void obtain_io_buffer(run_state& run, unsigned char* (*allocate)(std::size_t))
{
    run.io_buffer.reset((allocate ? allocate : allocate_with_new)(io_buffer_size));
    if (!run.io_buffer) fatal(130, "Cannot allocate I/O buffer.\n");
}

void create_temp_output(run_state& run)
{
    // Another run with the same process number may own a name already: its
    // file is never emptied, the counter moves on to a free one.
    for (;;) {
        make_temp_name(run, run.out_name);
        platform::file output = platform::file::create_exclusive(run.out_name);
        if (output.is_open()) {
            run.gif_out = platform::output_stream(std::move(output), platform::output_stream::mode::binary);
            run.out_created = true;
            return;
        }
        // The counter is 16 bits; when it would come round again, every
        // name has been tried.
        if (output.why() != platform::open_failure::exists || run.temp_counter == 0xFFFF)
            fatal(138, "Cannot open \"%s\" for %s.\n", "temporary", "output");
    }
}

void swap_in(run_state& run)
{
    // 1. The whole new GIF on the disk before the old one goes aside, so a
    //    power cut leaves one complete picture under some name.
    if (!run.gif_out.flush_to_disk()) fatal(702, "Write error on output.\n");
    // 2. The board must be able to read the new GIF as it read the old one.
    //    A file system without permission bits refuses this; the new file
    //    then keeps the bits it was created with.
    (void)run.gif_out.underlying().copy_permissions_from(run.gif_in.underlying());
    if (!run.gif_out.close()) fatal(703, "Write error on output.\n");
    run.gif_in.close();

    // 3. The new GIF takes the name the old one has on disk: pic.gif stays pic.gif.
    std::string on_disk = platform::on_disk_spelling(run.gif_name);
    make_temp_name(run, run.old_name);

    // 4. The old GIF aside; the rename never replaces, so an existing aside
    //    name stops the swap here with the GIF untouched.
    if (!platform::rename_no_replace(run.gif_name, run.old_name))
        fatal(179, "Cannot rename \"%s\" to \"%s\".\n", run.gif_name.c_str(), run.old_name.c_str());

    // 5. The new GIF in; when it cannot go, the old one goes back first.
    if (!platform::rename_no_replace(run.out_name, on_disk)) {
        // When even that fails, both files stay for the operator.
        if (!platform::rename_no_replace(run.old_name, on_disk)) run.out_created = false;
        fatal(182, "Cannot rename \"%s\" to \"%s\".\n", run.out_name.c_str(), run.gif_name.c_str());
    }
    run.out_created = false;

    // 6. The old GIF goes; a failure here leaves a stray file, not a fault.
    (void)platform::remove_file(run.old_name);
}

void check_console(run_state& run)
{
    if (!run.out().flush()) fatal(704, "Write error on output.\n");
}

}  // namespace pixnote
