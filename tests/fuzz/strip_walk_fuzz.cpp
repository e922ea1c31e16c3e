// The strip walk and the copy of the rest over any bytes: the output must
// be the header and every block but the comments, byte for byte, with
// whatever stood behind the trailer, or the run must end through fatal.
// And the look ahead that decides whether -d rewrites at all: a GIF in
// which it finds no comment, and which is therefore left as it is, must be
// one that stripping gives back unchanged.
#include "fuzz_support.h"
#include "gif_reference.h"
#include "gif_run.h"
#include "pixnote.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

using namespace fuzz_support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string gif = as_string(data, size);
    const gif_reference::walked expected = gif_reference::strip(gif);

    pixnote::run_state run;
    // The same strings every run: their room stays from run to run.
    static std::string shown, written;
    shown.clear();
    written.clear();
    platform::output_stream console(shown, platform::output_stream::mode::text);
    platform::input_stream in(gif);
    run.list_mode = false;
    run.delete_mode = true;
    bool completed = true;
    bool no_comment = false;
    try {
        const pixnote::gif_header header = start_gif_run(run, console, in);
        // The look-ahead reads on from behind the header, as pixnote's does.
        platform::input_stream ahead(std::string_view(gif).substr(std::min<std::size_t>(header.size, gif.size())));
        no_comment = header.size <= gif.size() && pixnote::holds_no_comment(ahead);
        platform::output_stream out(written, platform::output_stream::mode::binary);
        pixnote::write_header(header, out);
        pixnote::strip_walk(run, in, out);
        pixnote::copy_rest(in, out);
        if (!out.close()) fail("the output could not be written");
    } catch (const pixnote::fatal_error&) {
        completed = false;
    }
    keep_io_buffer(run.io_buffer, false);
    console.close();

    if (completed != expected.accepted) fail(completed ? "a damaged GIF was stripped" : "a sound GIF was refused");
    if (completed && written != expected.stripped) fail("the stripped GIF is wrong");
    if (no_comment && (!completed || written != gif)) fail("a GIF left alone for no comment would strip to another");
    return 0;
}
