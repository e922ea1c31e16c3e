// The strip walk and the copy of the rest over any bytes: the output must
// be the header and every block but the comments, byte for byte, with
// whatever stood behind the trailer, or the run must end through fatal.
#include "fuzz_support.h"
#include "gif_reference.h"
#include "pixnote.h"

#include <cstdint>

using namespace fuzz_support;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_work_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string gif = as_string(data, size);
    write_file("INPUT.GIF", gif);
    const gif_reference::walked expected = gif_reference::strip(gif);

    pixnote::run_state run;
    platform::output_stream console(platform::file::create_or_empty("CONSOLE"), platform::output_stream::mode::text);
    run.console = &console;
    run.warnings = &console;
    run.list_mode = false;
    run.delete_mode = true;
    bool completed = true;
    try {
        pixnote::build_name(run.gif_name, "INPUT.GIF", ".gif", 710);
        pixnote::obtain_io_buffer(run);
        pixnote::read_header(run);
        run.gif_out = platform::output_stream(platform::file::create_or_empty("OUTPUT"),
                                              platform::output_stream::mode::binary);
        pixnote::write_header(run, run.gif_out);
        pixnote::strip_walk(run, run.gif_in, run.gif_out);
        pixnote::copy_rest(run, run.gif_in, run.gif_out);
        if (!run.gif_out.close()) fail("the output could not be written");
    } catch (const pixnote::fatal_error&) {
        completed = false;
    }
    run.gif_in.close();
    if (run.gif_out.is_open()) run.gif_out.close();
    console.close();

    if (completed != expected.accepted) fail(completed ? "a damaged GIF was stripped" : "a sound GIF was refused");
    if (completed && read_file("OUTPUT") != expected.stripped) fail("the stripped GIF is wrong");
    if (read_file("INPUT.GIF") != gif) fail("stripping changed the GIF it read");
    return 0;
}
