// Adding any comment file, of any length, to a small GIF: the output must
// be the header with its version raised, one Comment Extension holding the
// file's bytes cut into sub-blocks chunk by chunk, and the rest unchanged;
// the echo must be the file's bytes.
#include "fuzz_support.h"
#include "pixnote.h"

#include <algorithm>
#include <cstdint>

using namespace fuzz_support;

namespace {

// An 87a picture: header, a two-colour table, one 2x1 image, the trailer.
const std::string header = std::string("GIF87a\x02\x00\x01\x00\x80\x00\x00", 13) + std::string("\0\0\0\xff\xff\xff", 6);
const std::string rest = std::string("\x2c\0\0\0\0\x02\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 16);

// The Comment Extension for `bytes`: each 32768-byte chunk cut from its own
// start into 255-byte sub-blocks and one shorter remainder.
std::string comment_extension(const std::string& bytes)
{
    std::string out = "\x21\xfe";
    for (std::size_t chunk = 0; chunk < bytes.size(); chunk += 32768) {
        std::size_t end = std::min(bytes.size(), chunk + 32768);
        for (std::size_t at = chunk; at < end; at += 255) {
            std::size_t n = std::min<std::size_t>(255, end - at);
            out.push_back(static_cast<char>(n));
            out.append(bytes, at, n);
        }
    }
    out.push_back('\0');
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_work_directory();
    write_file("INPUT.GIF", header + rest);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string comment = as_string(data, size);
    write_file("COMMENT", comment);

    pixnote::run_state run;
    platform::output_stream console(platform::file::create_or_empty("ECHO"), platform::output_stream::mode::text);
    run.console = &console;
    run.warnings = &console;
    run.list_mode = false;
    run.add_mode = true;
    run.verbose = true;
    try {
        pixnote::build_name(run.gif_name, "INPUT.GIF", ".gif", 710);
        pixnote::obtain_io_buffer(run);
        pixnote::read_header(run);
        run.gif_out = platform::output_stream(platform::file::create_or_empty("OUTPUT"),
                                              platform::output_stream::mode::binary);
        pixnote::raise_version(run);
        pixnote::write_header(run, run.gif_out);
        pixnote::build_name(run.comment_name, "COMMENT", "", 711);
        pixnote::add_comment_file(run, run.comment_name, run.gif_out);
        pixnote::copy_rest(run, run.gif_in, run.gif_out);
    } catch (const pixnote::fatal_error&) {
        fail("adding a readable comment file failed");
    }
    run.gif_in.close();
    if (!run.gif_out.close() || !console.close()) fail("the output could not be written");

    std::string raised = header;
    raised.replace(3, 3, "89a");
    if (run.added_count != 1) fail("the comment was not counted");
    if (read_file("OUTPUT") != raised + comment_extension(comment) + rest) fail("the new GIF is wrong");
    // Standard output: the dimensions line, then the echo of the file.
    if (read_file("ECHO") != text_stream("2x1x2\n" + comment)) fail("the echo is not the comment's bytes");
    return 0;
}
