// A tiny GIF writer for test fixtures: each call appends one piece of the
// stream, so a test reads as the GIF it builds.  Images carry real LZW data
// that any decoder accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class gif_writer {
public:
    // Signature, version, logical screen descriptor, and a global colour
    // table of the size the packed fields give when bit 7 is set.
    gif_writer& header(const std::string& version = "89a", std::uint16_t width = 4,
                       std::uint16_t height = 2, std::uint8_t packed = 0x81);
    // A Comment Extension holding `text`, cut into 255-byte sub-blocks.
    gif_writer& comment(const std::string& text);
    // Any extension: the label and the given sub-blocks' data.
    gif_writer& extension(std::uint8_t label, const std::vector<std::string>& blocks);
    gif_writer& graphic_control(std::uint16_t delay = 10);
    // An image of width x height pixels; `local_packed` with bit 7 set adds
    // a local colour table.  `seed` varies the pixels between frames.
    gif_writer& image(std::uint16_t width = 4, std::uint16_t height = 2, std::uint8_t local_packed = 0,
                      int seed = 0);
    gif_writer& trailer();
    gif_writer& raw(const std::string& bytes);

    const std::string& bytes() const { return bytes_; }
    operator const std::string&() const { return bytes_; }

private:
    std::string bytes_;
};

// Data sub-blocks for `data`: 255-byte pieces, then the terminator.
std::string sub_blocks(const std::string& data);

}  // namespace test_support
