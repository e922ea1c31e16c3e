// The GIF side: header and global colour table, and the walk over the
// block stream behind them.  Nothing is decoded; only a Comment
// Extension's label is looked at.
#include "descfile.h"
#include "pixnote.h"

#include <cstring>
#include <string>

namespace pixnote {

namespace {

constexpr std::size_t version_offset = 3;
constexpr std::size_t width_offset = 6;
constexpr std::size_t height_offset = 8;
constexpr std::size_t packed_offset = 10;
constexpr unsigned char colour_table_flag = 0x80;

std::size_t colour_table_entries(unsigned char packed) { return std::size_t{1} << ((packed & 7) + 1); }

unsigned word_at(const unsigned char* at) { return at[0] | (unsigned{at[1]} << 8); }

void read_exactly(platform::input_stream& in, unsigned char* into, std::size_t size, int error_number)
{
    if (in.read(into, size) != size) read_failed(error_number);
}

// One byte where the stream may also end: -1 at its end.  A failing
// disk is not the end of the picture.
int next_block_byte(platform::input_stream& in)
{
    int byte = in.get();
    if (byte < 0 && in.failed()) read_failed(error::gif_read_failed);
    return byte;
}

}  // namespace

void put_byte(platform::output_stream& out, unsigned char byte)
{
    if (!out.put(byte)) write_failed(error::byte_not_written);
}

gif_header read_header(run_state& run, platform::input_stream& in)
{
    gif_header header;
    unsigned char* bytes = header.bytes.data();
    // The message names no file: the hint says which one is cut short, an
    // upload that did not arrive whole, and how short.
    std::size_t got = in.read(bytes, header_size);
    if (got != header_size && !in.failed())
        throw fatal_error{error::header_short, messages::read_error,
                          "\"" + run.gif_name + "\" holds " + std::to_string(got) + " bytes, fewer than the " +
                              std::to_string(header_size) + " of a GIF header\n"};
    if (got != header_size) read_failed(error::header_short);
    if (std::memcmp(bytes, "GIF", 3) != 0) fatal(error::not_a_gif, messages::not_a_gif, run.gif_name.c_str());

    header.size = header_size;
    header.colours = 2;
    if (bytes[packed_offset] & colour_table_flag) {
        header.colours = colour_table_entries(bytes[packed_offset]);
        read_exactly(in, bytes + header_size, 3 * header.colours, error::colour_table_short);
        header.size += 3 * header.colours;
    }
    header.width = word_at(bytes + width_offset);
    header.height = word_at(bytes + height_offset);

    if (run.verbose) {
        std::string tag = descfile::dimensions_tag(static_cast<std::uint16_t>(header.width),
                                                   static_cast<std::uint16_t>(header.height), bytes[packed_offset]);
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
    unsigned char* start = run.io_buffer.get() + 1;
    read_exactly(in, start, image_descriptor_size, error_number);
    std::size_t length = image_descriptor_size;
    unsigned char packed = start[image_descriptor_size - 1];
    if (packed & colour_table_flag) {
        std::size_t table = 3 * colour_table_entries(packed);
        read_exactly(in, start + length, table, error_number);
        length += table;
    }
    read_exactly(in, start + length, 1, error_number);   // LZW minimum code size
    return length + 1;
}

void skip_sub_blocks(platform::input_stream& in)
{
    for (;;) {
        int size = in.get();
        if (size < 0) read_failed(error::skipped_block_short);
        if (size == 0) return;
        // Passed over where it lies in the stream's buffer: image data is
        // most of a GIF, and a listing has no use for it.
        if (in.skip(static_cast<std::size_t>(size)) != static_cast<std::size_t>(size))
            read_failed(error::skipped_block_short);
    }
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
        // the input is lent to the output.
        const char* held = nullptr;
        std::size_t buffered = in.peek_buffered(held);
        std::size_t length = whole_sub_blocks(reinterpret_cast<const unsigned char*>(held), buffered);
        if (length > 0) {
            if (!out.write_borrowed(held, length)) write_failed(error::copied_block_not_written);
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
        int byte = next_block_byte(in);
        // Whatever stands behind the trailer is not the picture's.
        if (byte < 0 || byte == gif_trailer) return;
        switch (byte) {
        case extension_introducer: {
            int label = in.get();
            if (label < 0) read_failed(error::skipped_block_short);
            if (label == comment_label)
                dump_comment(run, in);
            else
                skip_sub_blocks(in);
            break;
        }
        case image_separator:
            read_image_start(run, in, error::listed_image_short);
            skip_sub_blocks(in);
            break;
        default:
            bad_data(error::listed_bad_data);
        }
    }
}

void strip_walk(run_state& run, platform::input_stream& in, platform::output_stream& out)
{
    for (;;) {
        int byte = next_block_byte(in);
        // A stream without a trailer gets none.
        if (byte < 0) return;
        switch (byte) {
        case gif_trailer:
            put_byte(out, gif_trailer);
            return;
        case extension_introducer: {
            int label = in.get();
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
        case image_separator: {
            std::size_t length = read_image_start(run, in, error::deleted_image_short);
            run.io_buffer[0] = image_separator;
            if (!out.write(run.io_buffer.get(), length + 1)) write_failed(error::image_start_not_written);
            copy_sub_blocks(run, in, out);
            break;
        }
        default:
            bad_data(error::deleted_bad_data);
        }
    }
}

bool holds_no_comment(platform::input_stream& in)
{
    unsigned char start[image_descriptor_size];
    for (;;) {
        int byte = in.get();
        if (byte < 0) return !in.failed();
        if (byte == gif_trailer) return true;
        if (byte == extension_introducer) {
            int label = in.get();
            if (label < 0 || label == comment_label) return false;
        } else if (byte == image_separator) {
            if (in.read(start, sizeof start) != sizeof start) return false;
            unsigned char packed = start[image_descriptor_size - 1];
            std::size_t table = packed & colour_table_flag ? 3 * colour_table_entries(packed) : 0;
            // The colour table and the LZW minimum code size.
            if (in.skip(table + 1) != table + 1) return false;
        } else {
            return false;
        }
        for (;;) {
            int size = in.get();
            if (size <= 0) {
                if (size < 0) return false;
                break;
            }
            if (in.skip(static_cast<std::size_t>(size)) != static_cast<std::size_t>(size)) return false;
        }
    }
}

void copy_rest(run_state&, platform::input_stream& in, platform::output_stream& out)
{
    // Straight from the input's buffer: most of a large GIF goes this way.
    for (;;) {
        const char* data = nullptr;
        std::size_t got = in.take_buffered(data);
        if (got == 0) {
            if (in.failed()) read_failed(error::gif_read_failed);
            return;
        }
        if (!out.write_borrowed(data, got)) write_failed(error::rest_not_written);
    }
}

}  // namespace pixnote
