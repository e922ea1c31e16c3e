// The GIF side: header and global colour table, and the walks over the
// block stream behind them, each through the one block reader (gif_blocks.h)
// with its own error numbers.  Nothing is decoded; only a Comment
// Extension's label is looked at.
#include "descfile.h"
#include "pixnote.h"

#include <cstring>
#include <string>

namespace pixnote {

namespace {

constexpr std::size_t version_offset = 3;

void read_exactly(platform::input_stream& in, unsigned char* into, std::size_t size, int error_number)
{
    if (in.read(into, size) != size) read_failed(error_number);
}

// The next block's kind; a failing disk is not the end of the picture.
gif::block next_block(platform::input_stream& in)
{
    int byte = 0;
    gif::block kind = gif::next_block(in, byte);
    if (kind == gif::block::end && in.failed()) read_failed(error::gif_read_failed);
    return kind;
}

}  // namespace

void put_byte(platform::output_stream& out, unsigned char byte)
{
    if (!out.put(byte)) write_failed(error::byte_not_written);
}

gif_header read_header(run_state& run, platform::input_stream& in)
{
    gif_header header = gif::read_screen(in);
    // The message names no file: the hint says which one is cut short, an
    // upload that did not arrive whole, and how short.
    if (header.got != header_size && !in.failed()) {
        fatal_error cut{error::header_short, messages::read_error};
        cut.hint = "\"" + run.gif_name + "\" holds " + std::to_string(header.got) + " bytes, fewer than the " +
                   std::to_string(header_size) + " of a GIF header\n";
        throw cut;
    }
    if (header.got != header_size) read_failed(error::header_short);
    if (!header.has_signature()) fatal(error::not_a_gif, messages::not_a_gif, {run.gif_name.c_str()});
    if (!gif::read_global_colour_table(in, header)) read_failed(error::colour_table_short);

    if (run.verbose) {
        std::string tag = descfile::dimensions_tag(header.width(), header.height(), header.packed());
        run.out().print("%s\n", tag.c_str());
    }
    return header;
}

void raise_version(gif_header& header)
{
    unsigned char* version = header.bytes.data() + version_offset;
    // memcmp compares as unsigned bytes: 87a is lower, 89b and 90a are not.
    if (std::memcmp(version, "89a", 3) < 0) std::memcpy(version, "89a", 3);
}

void write_header(const gif_header& header, platform::output_stream& out)
{
    // Sent at once: a disk that cannot take even the header says so here.
    if (!out.write(header.bytes.data(), header.size) || !out.flush()) write_failed(error::header_not_written);
}

std::size_t read_image_start(run_state& run, platform::input_stream& in, int error_number)
{
    std::size_t length = gif::read_image_start(in, run.io_buffer.get() + 1);
    if (length == 0) read_failed(error_number);
    return length;
}

void skip_sub_blocks(platform::input_stream& in)
{
    if (!gif::skip_sub_blocks(in)) read_failed(error::skipped_block_short);
}

namespace {

// How many bytes the whole sub-blocks at the start of the input's buffer
// take, up to the block terminator or the buffer's end.
std::size_t whole_sub_blocks(const unsigned char* bytes, std::size_t held)
{
    std::size_t length = 0;
    while (length < held) {
        std::size_t size = bytes[length];
        if (size == 0 || held - length - 1 < size) break;
        length += size + 1;
    }
    return length;
}

}  // namespace

void copy_sub_blocks(run_state& run, platform::input_stream& in, platform::output_stream& out)
{
    unsigned char* block = run.io_buffer.get();
    for (;;) {
        // Image data is most of a GIF: the sub-blocks in the input's buffer
        // go out from where they lie, sizes and all, without a copy where
        // the input is passed through to the output.
        const char* held = nullptr;
        std::size_t buffered = in.peek_buffered(held);
        std::size_t length = whole_sub_blocks(reinterpret_cast<const unsigned char*>(held), buffered);
        if (length > 0) {
            if (!out.write_in_place(held, length)) write_failed(error::copied_block_not_written);
            in.skip(length);
            continue;
        }
        // The terminator, or one that runs past the buffer's end, as it comes.
        int size = in.get();
        if (size < 0) read_failed(error::copied_block_short);
        if (size == 0) {
            put_byte(out, block_terminator);
            return;
        }
        // Size byte and data go out together, the size unchanged.
        block[0] = static_cast<unsigned char>(size);
        read_exactly(in, block + 1, static_cast<std::size_t>(size), error::copied_block_short);
        if (!out.write(block, static_cast<std::size_t>(size) + 1)) write_failed(error::copied_block_not_written);
    }
}

void list_walk(run_state& run, platform::input_stream& in)
{
    for (;;) {
        switch (next_block(in)) {
        // Whatever stands behind the trailer is not the picture's.
        case gif::block::end:
        case gif::block::trailer: return;
        case gif::block::extension: {
            int label = gif::extension_label(in);
            if (label < 0) read_failed(error::skipped_block_short);
            if (label == comment_label)
                dump_comment(run, in);
            else
                skip_sub_blocks(in);
            break;
        }
        case gif::block::image:
            read_image_start(run, in, error::listed_image_short);
            skip_sub_blocks(in);
            break;
        case gif::block::other: bad_data(error::listed_bad_data);
        }
    }
}

void strip_walk(run_state& run, platform::input_stream& in, platform::output_stream& out)
{
    for (;;) {
        switch (next_block(in)) {
        // A stream without a trailer gets none.
        case gif::block::end: return;
        case gif::block::trailer:
            put_byte(out, gif_trailer);
            return;
        case gif::block::extension: {
            int label = gif::extension_label(in);
            if (label < 0) read_failed(error::copied_block_short);
            if (label == comment_label) {
                skip_sub_blocks(in);
                ++run.deleted_count;
                break;
            }
            put_byte(out, extension_introducer);
            put_byte(out, static_cast<unsigned char>(label));
            copy_sub_blocks(run, in, out);
            break;
        }
        case gif::block::image: {
            std::size_t length = read_image_start(run, in, error::deleted_image_short);
            run.io_buffer[0] = image_separator;
            if (!out.write(run.io_buffer.get(), length + 1)) write_failed(error::image_start_not_written);
            copy_sub_blocks(run, in, out);
            break;
        }
        case gif::block::other: bad_data(error::deleted_bad_data);
        }
    }
}

bool holds_no_comment(platform::input_stream& in)
{
    unsigned char start[gif::image_start_room];
    for (;;) {
        int byte = 0;
        switch (gif::next_block(in, byte)) {
        case gif::block::end: return !in.failed();
        case gif::block::trailer: return true;
        case gif::block::extension: {
            int label = gif::extension_label(in);
            if (label < 0 || label == comment_label) return false;
            break;
        }
        case gif::block::image:
            if (gif::read_image_start(in, start) == 0) return false;
            break;
        case gif::block::other: return false;
        }
        if (!gif::skip_sub_blocks(in)) return false;
    }
}

void copy_rest(platform::input_stream& in, platform::output_stream& out)
{
    // Straight from the input's buffer: most of a large GIF goes this way.
    for (;;) {
        const char* data = nullptr;
        std::size_t got = in.take_buffered(data);
        if (got == 0) {
            if (in.failed()) read_failed(error::gif_read_failed);
            return;
        }
        if (!out.write_in_place(data, got)) write_failed(error::rest_not_written);
    }
}

}  // namespace pixnote
