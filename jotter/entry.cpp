/*
 * Turns the command-line argument into a checked GIF name, reads the screen size from an open
 * stream and replaces the description file whole. Nothing is printed here: the caller acts on the
 * returned verdict, optional or result.
 */
#include "entry.h"
#include "ascii.h"

namespace jotter {

gif_name name_from_argument(std::string_view argument)
{
    gif_name result{name_verdict::accepted, std::string(argument)};
    platform::make_ascii_upper(result.name);

    bool has_dot = result.name.find('.') != std::string::npos;
    if (has_dot && result.name.find(".GIF") == std::string::npos) {
        result.verdict = name_verdict::not_gif;
        return result;
    }
    if (!has_dot) result.name += ".GIF";
    // Measured after the append: 59 characters without a dot become 63 and pass, 60 become 64 and
    // are refused.
    if (result.name.size() > longest_name) result.verdict = name_verdict::too_long;
    return result;
}

std::optional<std::uint16_t> read_le_word(platform::input_stream& in)
{
    int low = in.get();
    int high = in.get();
    // Tested before the arithmetic, which would blend a negative end mark into a plausible number.
    // Bytes 0x40 0x01 give 64 + 256 * 1 = 320.
    if (low < 0 || high < 0) return std::nullopt;
    return static_cast<std::uint16_t>(low + 256 * high);
}

std::optional<gif_screen> read_header(platform::input_stream& in)
{
    if (in.get() != 'G') return std::nullopt;
    // The rest of the signature and the version are not examined.
    for (int skipped = 0; skipped < 5; ++skipped)
        if (in.get() < 0) return std::nullopt;
    auto width = read_le_word(in);
    auto height = read_le_word(in);
    int packed = in.get();
    // These test whether a word was read, not its value, so a width of zero is accepted.
    if (!width || !height || packed < 0) return std::nullopt;
    return gif_screen{*width, *height, static_cast<std::uint8_t>(packed)};
}

bool can_store(std::string_view file_name) { return platform::can_replace(file_name); }

store_result store_description(std::string_view file_name, std::string_view description)
{
    // A typed line holds no line feed, so its bytes are the text as stored.
    switch (platform::replace_whole(file_name, description)) {
    case platform::whole_result::done: return store_result::stored;
    case platform::whole_result::not_created: return store_result::cannot_open;
    case platform::whole_result::not_written: break;
    }
    return store_result::cannot_write;
}

}  // namespace jotter
