#include "entry.h"

#include "gif_blocks.h"
#include "platform/ascii.h"
#include "platform/hints.h"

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

std::optional<gif_screen> read_header(platform::input_stream& in)
{
    // The rest of the signature and the version are not examined, nor the
    // aspect ratio and background behind the packed byte.
    constexpr std::size_t through_packed = 11;
    const gif::screen screen = gif::read_screen(in);
    if (screen.got < through_packed || screen.bytes[0] != 'G') return std::nullopt;
    return gif_screen{screen.width(), screen.height(), screen.packed()};
}

bool description_store::open(std::string_view file_name)
{
    platform::rewrite_failure failure = file_.open_whole(file_name);
    open_ = !failure;
    // What the name met, or the directory that takes no new file (or lets
    // none replace the old one).
    refusal_ = std::move(failure.met);
    if (failure.step == platform::rewrite_step::not_created)
        refusal_.add(platform::directory_refused_hint("", file_.where().directory, failure.reason));
    return open_;
}

store_result description_store::store(std::string_view description)
{
    if (!open_) return store_result::cannot_open;
    open_ = false;
    // A typed line holds no line feed, so its bytes are the text as stored.
    platform::output_stream& out = file_.output();
    if (!out.write(description.data(), description.size())) return store_result::cannot_write;
    return file_.commit() ? store_result::cannot_write : store_result::stored;
}

store_result store_description(std::string_view file_name, std::string_view description)
{
    description_store to;
    if (!to.open(file_name)) return store_result::cannot_open;
    return to.store(description);
}

}  // namespace jotter
