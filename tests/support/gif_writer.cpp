/*
 * Builds a GIF by appending pieces to one byte string, in the order of the calls. No call checks
 * that order, so a caller wanting a valid file starts with header() and ends with trailer(). Pixel
 * and comment data pass through sub_blocks(), while extension() writes the blocks it is given as
 * they are.
 */
#include "gif_writer.h"

namespace test_support {

namespace {

// Low byte first, as GIF wants it: 320 becomes 40 01 in hex.
void put_word(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put_colour_table(std::string& out, std::uint8_t packed)
{
    // The low three bits give the size as a power of two: 0x81 gives 1 << 2 = 4 entries, 12 bytes.
    int entries = 1 << ((packed & 7) + 1);
    for (int i = 0; i < entries; ++i) {
        out += static_cast<char>(i * 37);
        out += static_cast<char>(255 - i);
        out += static_cast<char>(i * 11);
    }
}

// LZW with minimum code size 2: a clear code before every two pixels keeps
// every code 3 bits wide, which is valid if not small.
std::string lzw_pixels(int count, int seed)
{
    std::string out;
    unsigned bits = 0;
    int filled = 0;
    // Codes fill each byte from its low bit up. With seed 0 the first codes 4, 0, 1 make 4 + (0 <<
    // 3) + (1 << 6) = 0x44, which is written out with one bit left over for the next byte.
    auto code = [&](unsigned value) {
        bits |= value << filled;
        filled += 3;
        while (filled >= 8) {
            out += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            filled -= 8;
        }
    };
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) code(4);
        code(static_cast<unsigned>((i + seed) % 2));
    }
    code(5);
    // The end code may leave a partly filled byte, which goes out padded with zero bits.
    if (filled > 0) out += static_cast<char>(bits & 0xFF);
    return out;
}

}  // namespace

std::string sub_blocks(const std::string& data)
{
    std::string out;
    // The length is a single byte, hence the 255 limit: 600 bytes become pieces of 255, 255 and
    // 90. Empty data gives the terminator alone.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        std::string piece = data.substr(at, 255);
        out += static_cast<char>(piece.size());
        out += piece;
    }
    out += '\0';
    return out;
}

gif_writer& gif_writer::header(const std::string& version, std::uint16_t width, std::uint16_t height,
                               std::uint8_t packed)
{
    bytes_ += "GIF" + version;
    put_word(bytes_, width);
    put_word(bytes_, height);
    bytes_ += static_cast<char>(packed);
    bytes_ += '\0';
    bytes_ += '\0';
    if (packed & 0x80) put_colour_table(bytes_, packed);
    return *this;
}

gif_writer& gif_writer::comment(const std::string& text)
{
    bytes_ += "\x21\xFE";
    bytes_ += sub_blocks(text);
    return *this;
}

gif_writer& gif_writer::extension(std::uint8_t label, const std::vector<std::string>& blocks)
{
    bytes_ += '\x21';
    bytes_ += static_cast<char>(label);
    for (auto& block : blocks) {
        // Blocks are not split here, so each must hold 1 to 255 bytes; an empty one would read as
        // the terminator.
        bytes_ += static_cast<char>(block.size());
        bytes_ += block;
    }
    bytes_ += '\0';
    return *this;
}

gif_writer& gif_writer::graphic_control(std::uint16_t delay)
{
    std::string block = "\x04";
    put_word(block, delay);
    block += '\0';
    return extension(0xF9, {block});
}

gif_writer& gif_writer::image(std::uint16_t width, std::uint16_t height, std::uint8_t local_packed, int seed)
{
    bytes_ += '\x2C';
    put_word(bytes_, 0);
    put_word(bytes_, 0);
    put_word(bytes_, width);
    put_word(bytes_, height);
    bytes_ += static_cast<char>(local_packed);
    if (local_packed & 0x80) put_colour_table(bytes_, local_packed);
    bytes_ += '\x02';
    bytes_ += sub_blocks(lzw_pixels(width * height, seed));
    return *this;
}

gif_writer& gif_writer::trailer()
{
    bytes_ += '\x3B';
    return *this;
}

gif_writer& gif_writer::raw(const std::string& bytes)
{
    bytes_ += bytes;
    return *this;
}

}  // namespace test_support
