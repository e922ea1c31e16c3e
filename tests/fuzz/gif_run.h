// The start every GIF target's run shares: its console, the GIF's name,
// the data buffer handed on from the run before, and the header read from
// the bytes in memory.  Throws as the run would.
#pragma once

#include "fuzz_support.h"
#include "pixnote.h"

inline pixnote::gif_header start_gif_run(pixnote::run_state& run, platform::output_stream& console,
                                         platform::input_stream& in)
{
    run.console = &console;
    run.warnings = &console;
    pixnote::build_name(run.gif_name, "INPUT.GIF", ".gif", pixnote::error::gif_name_too_long);
    fuzz_support::keep_io_buffer(run.io_buffer, true);
    if (!run.io_buffer) pixnote::obtain_io_buffer(run);
    return pixnote::read_header(run, in);
}
