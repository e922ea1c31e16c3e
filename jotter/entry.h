// The routines of jotter, the description entry screen: the name rules,
// the GIF header it reads, and the editor-form file it writes.
#pragma once

#include "platform/hints.h"
#include "platform/rewrite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/streams.h"

namespace jotter {

// The longest name taken, as on DOS: a longer one is refused.
inline constexpr std::size_t longest_name = 63;

enum class name_verdict { accepted, not_gif, too_long };

struct gif_name {
    name_verdict verdict;
    std::string name;   // upper-cased, ".GIF" appended when it had no '.'
};

// The argument as the file name: the letters a to z upper-cased; a '.'
// anywhere (a directory's too) without ".GIF" anywhere is no GIF; a name
// with no '.' gets ".GIF".
gif_name name_from_argument(std::string_view argument);

// The logical screen as the header gives it.
struct gif_screen {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t packed = 0;   // only the colour-table size field is used
};

// The first 11 bytes: 'G', five bytes not looked at, width, height and the
// packed byte.  Nothing when the file does not begin with 'G' or ends
// before the packed byte.
std::optional<gif_screen> read_header(platform::input_stream& in);

enum class store_result { stored, cannot_open, cannot_write };

// The description file, replaced whole, so a reader (pixnote -a, another
// jotter's) sees the old description or the new one, never a mix or a
// part.  The store's first step is taken before the operator types: what
// passes it can be stored, so no description is typed for nothing.
class description_store {
public:
    // The new file made beside the old one, and the old one known to be
    // replaceable; false, with nothing left behind, when not: refusal()
    // then holds the lines that say why.
    bool open(std::string_view file_name);
    const platform::hints& refusal() const { return refusal_; }
    // Writes the description as the editor form: the typed bytes and
    // nothing else, then puts the file in place.
    store_result store(std::string_view description);

private:
    platform::rewrite file_{""};
    bool open_ = false;
    platform::hints refusal_;
};

// Both steps at once.
store_result store_description(std::string_view file_name, std::string_view description);

}  // namespace jotter
