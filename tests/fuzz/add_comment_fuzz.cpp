// Adding any comment file, of any length, to a small GIF: the output must
// be the header with its version raised, one Comment Extension holding the
// file's bytes cut into sub-blocks chunk by chunk, and the rest unchanged;
// the echo must be the file's bytes.
#include "fuzz_support.h"
#include "gif_run.h"
#include "pixnote.h"

#include <algorithm>
#include <cstdint>

using namespace fuzz_support;

namespace {

// An 87a picture: header, a two-colour table, one 2x1 image, the trailer.
const std::string start = std::string("GIF87a\x02\x00\x01\x00\x80\x00\x00", 13) + std::string("\0\0\0\xff\xff\xff", 6);
const std::string rest = std::string("\x2c\0\0\0\0\x02\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 16);

// Whether `written` holds, from `at`, the Comment Extension for `bytes`:
// each 32768-byte chunk cut from its own start into 255-byte sub-blocks
// and one shorter remainder.  `at` ends past it.
bool holds_comment_extension(const std::string& written, std::size_t& at, const std::string& bytes)
{
    if (written.compare(at, 2, "\x21\xfe") != 0) return false;
    at += 2;
    for (std::size_t chunk = 0; chunk < bytes.size(); chunk += 32768) {
        std::size_t end = std::min(bytes.size(), chunk + 32768);
        for (std::size_t from = chunk; from < end; from += 255) {
            std::size_t n = std::min<std::size_t>(255, end - from);
            if (at >= written.size() || static_cast<unsigned char>(written[at]) != n) return false;
            if (written.compare(at + 1, n, bytes, from, n) != 0) return false;
            at += 1 + n;
        }
    }
    return at < written.size() && written[at++] == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string comment = as_string(data, size);
    const std::string gif = start + rest;

    pixnote::run_state run;
    // The same two strings every run: their room stays, so a run neither
    // allocates nor grows them.
    static std::string echo, written;
    echo.clear();
    written.clear();
    platform::output_stream console(echo, platform::output_stream::mode::text);
    platform::output_stream out(written, platform::output_stream::mode::binary);
    platform::input_stream in(gif);
    run.list_mode = false;
    run.add_mode = true;
    run.verbose = true;
    try {
        pixnote::gif_header header = start_gif_run(run, console, in);
        pixnote::raise_version(header);
        pixnote::write_header(header, out);
        platform::input_stream note(comment);
        pixnote::add_comment(run, note, "COMMENT", out);
        pixnote::copy_rest(in, out);
    } catch (const pixnote::fatal_error&) {
        fail("adding a readable comment file failed");
    }
    keep_io_buffer(run.io_buffer, false);
    if (!out.close() || !console.close()) fail("the output could not be written");

    std::string raised = start;
    raised.replace(3, 3, "89a");
    if (run.added_count != 1) fail("the comment was not counted");
    std::size_t at = raised.size();
    if (written.compare(0, raised.size(), raised) != 0 || !holds_comment_extension(written, at, comment) ||
        written.compare(at, std::string::npos, rest) != 0)
        fail("the new GIF is wrong");
    // Standard output: the dimensions line, then the echo of the file.
    if (echo.compare(0, 7, "2x1x2\r\n") != 0 || !holds_text(echo, 7, comment))
        fail("the echo is not the comment's bytes");
    return 0;
}
