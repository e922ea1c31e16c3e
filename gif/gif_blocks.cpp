#include "gif_blocks.h"

namespace gif {

screen read_screen(platform::input_stream& in)
{
    screen read;
    read.got = in.read(read.bytes.data(), screen_size);
    read.size = read.got;
    return read;
}

bool read_global_colour_table(platform::input_stream& in, screen& read)
{
    const std::size_t table = read.got == screen_size ? colour_table_bytes(read.packed()) : 0;
    if (in.read(read.bytes.data() + screen_size, table) != table) return false;
    read.size = screen_size + table;
    return true;
}

block next_block(platform::input_stream& in, int& byte)
{
    byte = in.get();
    switch (byte) {
    case -1: return block::end;
    case extension_introducer: return block::extension;
    case image_separator: return block::image;
    case trailer_byte: return block::trailer;
    default: return block::other;
    }
}

std::size_t read_image_start(platform::input_stream& in, unsigned char* into)
{
    if (in.read(into, image_descriptor_size) != image_descriptor_size) return 0;
    // The colour table and the LZW minimum code size behind it.
    const std::size_t rest = colour_table_bytes(into[image_descriptor_size - 1]) + 1;
    if (in.read(into + image_descriptor_size, rest) != rest) return 0;
    return image_descriptor_size + rest;
}

bool skip_sub_blocks(platform::input_stream& in)
{
    for (;;) {
        int size = in.get();
        if (size < 0) return false;
        if (size == 0) return true;
        // Image data is most of a GIF, and a look at its blocks has no use for it.
        if (in.skip(static_cast<std::size_t>(size)) != static_cast<std::size_t>(size)) return false;
    }
}

}  // namespace gif
