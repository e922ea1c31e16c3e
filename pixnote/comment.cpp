// Comment text itself: a file turned into one Comment Extension, a
// Comment Extension listed raw or readable, and the count reports.
#include "pixnote.h"

#include <algorithm>
#include <cstdio>

namespace pixnote {

namespace {

constexpr const char* control_names[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
};

constexpr unsigned char line_feed = 10;
constexpr unsigned char form_feed = 12;

}  // namespace

void add_comment_file(run_state& run, const std::string& name, platform::output_stream& out)
{
    platform::input_stream comment = platform::open_input(name);
    // The run's own output read as a comment would grow as it is read.
    if (!comment.is_open() || comment.underlying().same_file_as(out.underlying())) {
        run.err().print("Could not open \"%s\": skipping.\n", name.c_str());
        return;
    }

    static constexpr unsigned char introducer[2] = {extension_introducer, comment_label};
    if (!out.write(introducer, sizeof introducer)) fatal(417, "Write error on output.\n");

    // Each 32768-byte chunk is cut from its own start, so a long file has a
    // shorter sub-block at every chunk's end; the bytes go in unchanged.
    unsigned char* chunk = run.io_buffer.get();
    for (;;) {
        std::size_t got = comment.read(chunk, io_buffer_size);
        if (got == 0) break;
        for (std::size_t at = 0; at < got;) {
            std::size_t size = std::min(largest_sub_block, got - at);
            put_byte(out, static_cast<unsigned char>(size));
            if (!out.write(chunk + at, size)) fatal(428, "Write error on output.\n");
            if (run.verbose) run.out().write(chunk + at, size);
            at += size;
        }
    }
    // A comment cut short by a failing file must not go in as if whole.
    if (comment.failed()) fatal(706, "Read error from \"%s\".\n", name.c_str());
    put_byte(out, block_terminator);
    comment.close();
    ++run.added_count;
}

void dump_comment(run_state& run, platform::input_stream& in)
{
    unsigned char* block = run.io_buffer.get();
    for (;;) {
        int size = in.get();
        if (size < 0) fatal(515, "Read error from GIF file.\n");
        if (size == 0) return;
        if (in.read(block, static_cast<std::size_t>(size)) != static_cast<std::size_t>(size))
            fatal(515, "Read error from GIF file.\n");
        if (run.as_text) {
            for (int i = 0; i < size; ++i) show_byte(run, block[i]);
        } else {
            run.out().write(block, static_cast<std::size_t>(size));
        }
    }
}

void show_byte(run_state& run, unsigned char byte)
{
    platform::output_stream& out = run.out();
    if (byte >= 32 && byte <= 126) {
        out.put(byte);
    } else if (byte < 32) {
        out.print("<%s>", control_names[byte]);
        // Line and page ends still break the line, so the text stays readable.
        if (byte == line_feed || byte == form_feed) out.put('\n');
    } else {
        out.print("<%02x>", unsigned{byte});
    }
}

void report_count(run_state& run, std::uint64_t count, const char* word)
{
    if (!run.verbose) return;
    char number[24];
    if (count == 0)
        std::snprintf(number, sizeof number, "No");
    else
        std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(count));
    run.out().print("%s comment%s%s.\n", number, count == 1 ? " " : "s ", word);
}

}  // namespace pixnote
