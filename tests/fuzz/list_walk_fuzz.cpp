// The list walk over any bytes, raw and readable: what reaches standard
// output must be the dimensions line and the comments' data exactly as the
// reference walk reads them, or the run must end through fatal.
#include "fuzz_support.h"
#include "gif_reference.h"
#include "pixnote.h"

#include <cstdint>

using namespace fuzz_support;

namespace {

// One list run: true when it completed, the listing in `listing`.
bool list_once(bool as_text, std::string& listing)
{
    pixnote::run_state run;
    platform::output_stream console(platform::file::create_or_empty("LISTING"), platform::output_stream::mode::text);
    run.console = &console;
    run.warnings = &console;
    run.verbose = true;
    run.as_text = as_text;
    bool completed = true;
    try {
        pixnote::build_name(run.gif_name, "INPUT.GIF", ".gif", 710);
        pixnote::obtain_io_buffer(run);
        pixnote::read_header(run);
        pixnote::list_walk(run, run.gif_in);
        run.gif_in.close();
        pixnote::check_console(run);
    } catch (const pixnote::fatal_error&) {
        completed = false;
    }
    if (!console.close()) fail("the listing could not be written");
    listing = read_file("LISTING");
    return completed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_work_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string gif = as_string(data, size);
    write_file("INPUT.GIF", gif);
    const gif_reference::walked expected = gif_reference::list(gif);

    for (bool as_text : {false, true}) {
        std::string listing;
        bool completed = list_once(as_text, listing);
        if (completed != expected.accepted) fail(completed ? "a damaged GIF was listed" : "a sound GIF was refused");
        if (!completed) continue;
        std::string wanted = expected.dimensions + "\n" + (as_text ? expected.rendered : expected.comments);
        if (listing != text_stream(wanted)) fail(as_text ? "the readable listing is wrong" : "the raw listing is wrong");
    }
    if (read_file("INPUT.GIF") != gif) fail("listing changed the GIF");
    return 0;
}
