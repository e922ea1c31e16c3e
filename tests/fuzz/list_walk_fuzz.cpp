// The list walk over any bytes, raw and readable: what reaches standard
// output must be the dimensions line and the comments' data exactly as the
// reference walk reads them, or the run must end through fatal.
#include "fuzz_support.h"
#include "gif_reference.h"
#include "gif_run.h"
#include "pixnote.h"

#include <cstdint>

using namespace fuzz_support;

namespace {

// One list run over the bytes in memory: true when it completed, the
// listing in `listing`.
bool list_once(const std::string& gif, bool as_text, std::string& listing)
{
    pixnote::run_state run;
    platform::output_stream console(listing, platform::output_stream::mode::text);
    platform::input_stream in(gif);
    run.verbose = true;
    run.as_text = as_text;
    bool completed = true;
    try {
        start_gif_run(run, console, in);
        pixnote::list_walk(run, in);
        pixnote::check_console(run);
    } catch (const pixnote::fatal_error&) {
        completed = false;
    }
    keep_io_buffer(run.io_buffer, false);
    if (!console.close()) fail("the listing could not be written");
    return completed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string gif = as_string(data, size);
    const gif_reference::walked expected = gif_reference::list(gif);

    for (bool as_text : {false, true}) {
        // A damaged GIF is refused at the same byte in either mode, and a
        // refusal (a thrown fatal error) is the dearest part of a run: it
        // is tried in one mode, raw or readable by the input's length, so
        // both modes still meet damaged GIFs.  A sound one is listed both ways.
        if (!expected.accepted && as_text != (size % 2 == 1)) continue;
        // One string for every run: its room stays from run to run.
        static std::string listing;
        listing.clear();
        bool completed = list_once(gif, as_text, listing);
        if (completed != expected.accepted) fail(completed ? "a damaged GIF was listed" : "a sound GIF was refused");
        if (!completed) continue;
        // The dimensions line, then the comments raw or readable.
        const std::string comments = as_text ? gif_reference::rendered(expected.comments) : expected.comments;
        std::size_t at = expected.dimensions.size();
        if (listing.compare(0, at, expected.dimensions) != 0 || listing.compare(at, 2, "\r\n") != 0 ||
            !holds_text(listing, at + 2, comments))
            fail(as_text ? "the readable listing is wrong" : "the raw listing is wrong");
    }
    return 0;
}
