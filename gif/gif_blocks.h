// A GIF read one block at a time, as a decoder's record loop reads it: the
// screen with its colour table, then each block's kind, then its parts.
// Nothing is decoded, and nothing here fails a run: each call says whether
// the stream held what it asks for, and the program decides what that
// means (its own error, or the end of a look).
#pragma once

#include "gif_format.h"
#include "platform/streams.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace gif {

// The header and logical screen, and the global colour table behind them.
struct screen {
    std::array<unsigned char, screen_size + largest_colour_table> bytes{};
    std::size_t got = 0;   // the bytes of the first 13 the stream held
    std::size_t size = 0;  // with the colour table, once it is read
    bool has_signature() const { return got >= 3 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F'; }
    std::uint16_t width() const { return static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8); }
    std::uint16_t height() const { return static_cast<std::uint16_t>(bytes[8] | bytes[9] << 8); }
    std::uint8_t packed() const { return bytes[10]; }
};

// The first 13 bytes, or as many as there are.
screen read_screen(platform::input_stream& in);
// The global colour table the screen announces; false where the stream
// ends first.
bool read_global_colour_table(platform::input_stream& in, screen& read);

enum class block { extension, image, trailer, end, other };
// The next block's first byte and its kind: `end` where the stream ends
// (in.failed() tells a read error from the end of the file), `other` for a
// byte no block begins with.
block next_block(platform::input_stream& in, int& byte);

// Behind an extension's introducer: its label, or -1 where the stream ends.
inline int extension_label(platform::input_stream& in) { return in.get(); }

// Behind an image separator: the descriptor, its local colour table and the
// LZW minimum code size, into `into` (room for image_start_room bytes);
// their length, or 0 where the stream ends first.
inline constexpr std::size_t image_start_room = image_descriptor_size + largest_colour_table + 1;
std::size_t read_image_start(platform::input_stream& in, unsigned char* into);

// The sub-blocks up to their terminator, passed over where they lie in the
// stream's buffer; false where the stream ends first.
bool skip_sub_blocks(platform::input_stream& in);

}  // namespace gif
