// pixnote's routines run in-process on small byte strings in memory.
#include "pixnote.h"
#include "platform/this_process.h"

#include "gif_writer.h"
#include "scratch.h"   // escaped()

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

using namespace test_support;
using pixnote::fatal_error;
using pixnote::run_state;

namespace {

// Sub-block bytes cut by hand: each size in turn takes that many bytes of data.
std::string cut(const std::string& data, const std::vector<std::size_t>& sizes)
{
    // Sizes must add up to the length of data, and each must fit in one byte. For example,
    // cut("abcdef", {2, 4}) gives 02 "ab" 04 "cdef" 00. With no sizes only the closing zero is
    // left, which is what an empty comment looks like.
    std::string out;
    std::size_t at = 0;
    for (std::size_t size : sizes) {
        out += static_cast<char>(size);
        out += data.substr(at, size);
        at += size;
    }
    out += '\0';
    return out;
}

// The letters repeat every 26 bytes. Neither 255 nor 32768 is a multiple of 26, so a sub-block or
// chunk that is lost, doubled or swapped shifts the letters and shows up in a comparison.
std::string pattern(std::size_t size)
{
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// A text stream turns each LF into CR LF on its way out, which is why expected console lines end
// in \r\n. A binary stream leaves the bytes as they are, as GIF data needs.
constexpr auto text = platform::output_stream::mode::text;
constexpr auto binary = platform::output_stream::mode::binary;

// Googletest builds a new fixture for each test, so counts and flags set on run do not leak from
// one test to the next. Within a test they do stay, and the loops over rows have to reset them.
class routines : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The walks and the comment routines are handed run with its buffer already obtained, so
        // this comes before any of them.
        pixnote::obtain_io_buffer(run);
        run.console = &console;
        run.warnings = &warnings;
    }

    std::string console_bytes()
    {
        // The stream holds bytes back, so without the flush the sink could still be short of what
        // was printed.
        console.flush();
        return console_sink;
    }
    std::string output_bytes()
    {
        output.flush();
        return output_sink;
    }
    // The error number the code ends with, 0 when it ends normally.
    static int fatal_number(const std::function<void()>& code)
    {
        // Only fatal_error is turned into a number. Any other exception goes through to googletest
        // and fails the test there.
        try {
            code();
        } catch (const fatal_error& error) {
            return error.number;
        }
        return 0;
    }

    run_state run;
    // The sinks are declared ahead of the streams that write into them. Members are destroyed in
    // reverse order, so each stream goes away while its string still exists.
    std::string console_sink, warnings_sink, output_sink;
    platform::output_stream console{console_sink, text};
    platform::output_stream warnings{warnings_sink, text};
    platform::output_stream output{output_sink, binary};
};

// ---------------------------------------------------------------- header

TEST_F(routines, read_header_takes_header_and_colour_table)
{
    struct row {
        const char* name;
        std::string bytes;
        int error;
        std::size_t header_end;
        std::string dimensions;   // the verbose line, CR LF from the text stream
    };
    // Signature, version and screen descriptor take 13 bytes. With bit 0x80 set, a colour table of
    // 2^(n+1) entries of 3 bytes follows, n being the low three bits: 0x80 adds 2 * 3 = 6 and ends
    // at 19, 0xF7 adds 256 * 3 = 768 and ends at 781. Without that bit the low bits are ignored
    // and 2 colours are shown. The 0x81 table needs 12 bytes and gets 11, hence 346. Sizes over
    // 32767 check that the dimensions are read as unsigned.
    const row rows[] = {
        {"no global table", gif_writer().header("89a", 4, 2, 0x00).image().trailer(), 0, 13, "4x2x2\r\n"},
        {"table of 2", gif_writer().header("87a", 4, 2, 0x80), 0, 19, "4x2x2\r\n"},
        {"packed F7, 256 colours", gif_writer().header("89a", 640, 480, 0xF7), 0, 13 + 768, "640x480x256\r\n"},
        {"size field without table bit", gif_writer().header("89a", 1, 1, 0x07), 0, 13, "1x1x2\r\n"},
        {"largest screen", gif_writer().header("89a", 65535, 65535, 0x80), 0, 19, "65535x65535x2\r\n"},
        {"40000 by 30000", gif_writer().header("89a", 40000, 30000, 0xF7), 0, 781, "40000x30000x256\r\n"},
        {"any version", std::string("GIFxyz") + std::string(7, '\0'), 0, 13, "0x0x2\r\n"},
        {"12 bytes", std::string("GIF89a") + std::string(6, '\0'), 336, 0, ""},
        {"short and not GIF", "hello", 336, 0, ""},
        {"empty file", "", 336, 0, ""},
        {"not GIF", std::string("JFIF89") + std::string(7, '\0'), 341, 0, ""},
        {"table cut short", gif_writer().header("89a", 4, 2, 0x81).bytes().substr(0, 13 + 11), 346, 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row has a state of its own, so verbose and the console pointer set here do not
        // touch the fixture's run.
        run_state state;
        pixnote::obtain_io_buffer(state);
        state.verbose = true;
        std::string shown;
        platform::output_stream lines(shown, text);
        state.console = &lines;
        state.gif_name = "PIC.GIF";
        platform::input_stream in(r.bytes);
        pixnote::gif_header header;
        EXPECT_EQ(fatal_number([&] { header = pixnote::read_header(state, in); }), r.error);
        lines.flush();
        EXPECT_EQ(shown, r.dimensions);
        // After an error the header was never assigned, so its size and bytes are compared only
        // for rows that succeed.
        if (r.error == 0) {
            EXPECT_EQ(header.size, r.header_end);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(header.bytes.data()), r.header_end),
                      r.bytes.substr(0, r.header_end));
        }
    }
}

TEST_F(routines, a_missing_gif_is_named)
{
    // Both modes must give the same number and the same message.
    for (bool list_mode : {true, false}) {
        SCOPED_TRACE(list_mode ? "listing" : "rewriting");
        run.list_mode = list_mode;
        run.gif_name = "NO_SUCH_DIRECTORY\\MISSING.GIF";
        try {
            pixnote::open_gif_input(run);
            // FAIL() returns from the test and does not throw, so the handler below cannot swallow
            // it.
            FAIL() << "no error";
        } catch (const fatal_error& error) {
            EXPECT_EQ(error.number, 333);
            EXPECT_EQ(error.message, "Cannot open \"NO_SUCH_DIRECTORY\\MISSING.GIF\" for input.\n");
        }
    }
}

TEST_F(routines, quiet_header_prints_nothing)
{
    const std::string header = gif_writer().header();
    platform::input_stream in(header);
    // The fixture leaves verbose unset, and the line with the dimensions is printed only when it
    // is set.
    pixnote::read_header(run, in);
    EXPECT_EQ(console_bytes(), "");
}

TEST_F(routines, raise_version_only_raises)
{
    struct row {
        const char* before;
        const char* after;
    };
    // Versions compare byte by byte as unsigned values. "89 " is raised because a space sorts
    // below 'a', while "8\xff" "a" stays: as a signed char, 0xff would be -1 and would wrongly
    // sort below '9'. The literal is split because the hex escape would otherwise take the 'a' as
    // another digit.
    const row rows[] = {
        {"87a", "89a"}, {"89a", "89a"}, {"89b", "89b"}, {"90a", "90a"},
        {"00a", "89a"}, {"89 ", "89a"}, {"8\xff" "a", "8\xff" "a"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.before);
        pixnote::gif_header header;
        std::memcpy(header.bytes.data(), "GIF", 3);
        std::memcpy(header.bytes.data() + 3, r.before, 3);
        pixnote::raise_version(header);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header.bytes.data()), 6), std::string("GIF") + r.after);
    }
}

// ---------------------------------------------------------------- walks

// The stream behind a header, with something of every kind.
std::string mixed_stream()
{
    // There is no header here, since the walks start behind it. The first image carries a local
    // table of 2 colours, the second one of 8. The last comment has 300 bytes, more than a
    // one-byte size can state, so it spans sub-blocks. The application data is given an explicit
    // length because it contains zero bytes.
    return gif_writer()
        .comment("before")
        .extension(0xFF, {"NETSCAPE2.0", std::string("\x01\x00\x00", 3)})
        .graphic_control()
        .image(4, 2, 0x80, 0)
        .comment("between")
        .extension(0x01, {std::string(12, '\x05'), "plain text"})
        .extension(0x99, {"a label nobody defined"})
        .image(4, 2, 0x82, 1)
        .comment(pattern(300))
        .trailer();
}

std::string mixed_stream_without_comments()
{
    // These calls must match mixed_stream() one for one, apart from the three comments. The strip
    // test compares the two results byte for byte, so a block changed in one has to be changed in
    // the other.
    return gif_writer()
        .extension(0xFF, {"NETSCAPE2.0", std::string("\x01\x00\x00", 3)})
        .graphic_control()
        .image(4, 2, 0x80, 0)
        .extension(0x01, {std::string(12, '\x05'), "plain text"})
        .extension(0x99, {"a label nobody defined"})
        .image(4, 2, 0x82, 1)
        .trailer();
}

TEST_F(routines, list_walk_finds_comments_and_stops_where_it_should)
{
    struct row {
        const char* name;
        std::string stream;
        std::string listed;   // what reaches the console before the walk ends
        int error;
    };
    // The bare image block supplies the truncated rows. Its descriptor is 10 bytes long, so 5
    // bytes end inside it, 10 end just before the code size byte, and 13 end inside the image
    // data.
    const std::string image = gif_writer().image();
    // The end of the input is a normal end only where a new block could begin; anywhere else it is
    // an error whose number tells what was being read. A comment is listed sub-block by sub-block:
    // when the terminator is missing, "ab" has already been shown, but when the sub-block itself
    // is short, nothing is. Literals such as "\x05" "ab" are split so that the hex escape does not
    // run on into the letters.
    const row rows[] = {
        {"comments before, between and behind images", mixed_stream(), "beforebetween" + pattern(300), 0},
        {"no comment", mixed_stream_without_comments(), "", 0},
        {"no trailer", gif_writer().comment("one").image().comment("two"), "onetwo", 0},
        {"bytes behind the trailer", gif_writer().comment("in").trailer().comment("out").raw("junk"), "in", 0},
        {"line feed in a comment", gif_writer().comment("a\r\nb").trailer(), "a\r\r\nb", 0},
        {"empty stream", "", "", 0},
        {"zero byte where a block begins", gif_writer().comment("x").raw(std::string(1, '\0')), "x", 597},
        {"stray byte", "A", "", 597},
        {"end of file in place of the label", "\x21", "", 542},
        {"extension cut short", "\x21\x01\x05" "ab", "", 542},
        {"extension without terminator", "\x21\x01\x02" "ab", "", 542},
        {"image descriptor cut short", image.substr(0, 5), "", 583},
        {"local colour table cut short", gif_writer().image(4, 2, 0x81).bytes().substr(0, 10 + 9), "", 583},
        {"no code size byte", image.substr(0, 10), "", 583},
        {"image data cut short", image.substr(0, 13), "", 542},
        {"comment cut short", "\x21\xfe\x05" "ab", "", 515},
        {"comment without terminator", "\x21\xfe\x02" "ab", "ab", 515},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        platform::input_stream in(r.stream);
        std::string shown;
        platform::output_stream lines(shown, text);
        // This stream lasts for one row only, so each row has to point run.console at its own
        // before the walk.
        run.console = &lines;
        EXPECT_EQ(fatal_number([&] { pixnote::list_walk(run, in); }), r.error);
        lines.flush();
        EXPECT_EQ(escaped(shown), escaped(r.listed));
    }
}

TEST_F(routines, strip_walk_copies_all_but_comments)
{
    struct row {
        const char* name;
        std::string stream;
        std::string written;   // strip_walk, then copy_rest, as the run does
        unsigned deleted;
        int error;
    };
    const std::string image = gif_writer().image();
    // The damage is the same as in the listing test, but strip_walk has its own numbers: 542 means
    // a damaged comment here and a damaged extension or image data there. A comment behind the
    // trailer is copied and not counted, so that row deletes 1 and not 2. An empty comment still
    // counts as one.
    const row rows[] = {
        {"comments before, between and behind images", mixed_stream(), mixed_stream_without_comments(), 3, 0},
        {"no comment", mixed_stream_without_comments(), mixed_stream_without_comments(), 0, 0},
        {"no trailer, none written", gif_writer().comment("one").image().comment("two"), image, 2, 0},
        {"bytes behind the trailer copied", gif_writer().comment("in").trailer().comment("out").raw("junk"),
         gif_writer().trailer().comment("out").raw("junk"), 1, 0},
        {"empty comment", gif_writer().comment("").trailer(), ";", 1, 0},
        {"empty stream", "", "", 0, 0},
        {"zero byte where a block begins", std::string(1, '\0'), "", 0, 634},
        {"stray byte", "A", "", 0, 634},
        {"end of file in place of the label", "\x21", "", 0, 559},
        {"extension cut short", "\x21\x01\x05" "ab", "", 0, 559},
        {"extension without terminator", "\x21\x01\x02" "ab", "", 0, 559},
        {"image descriptor cut short", image.substr(0, 5), "", 0, 616},
        {"local colour table cut short", gif_writer().image(4, 2, 0x81).bytes().substr(0, 10 + 9), "", 0, 616},
        {"image data cut short", image.substr(0, 13), "", 0, 559},
        {"comment cut short", "\x21\xfe\x05" "ab", "", 0, 542},
        {"comment without terminator", "\x21\xfe\x02" "ab", "", 0, 542},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        platform::input_stream in(r.stream);
        std::string written;
        platform::output_stream out(written, binary);
        // All rows share run, and the expected count is for a single walk.
        run.deleted_count = 0;
        EXPECT_EQ(fatal_number([&] {
                      // copy_rest carries on from the point where strip_walk left the input, so
                      // the order of the two calls matters. Bytes behind the trailer reach the
                      // output only through the second call.
                      pixnote::strip_walk(run, in, out);
                      pixnote::copy_rest(in, out);
                  }),
                  r.error);
        // When a walk fails, part of the picture may have been written already, so the written
        // column says nothing for those rows.
        if (r.error == 0) {
            out.flush();
            EXPECT_EQ(escaped(written), escaped(r.written));
            EXPECT_EQ(run.deleted_count, r.deleted);
        }
    }
}

TEST_F(routines, copy_sub_blocks_keeps_the_cut_it_was_given)
{
    // Sizes a writer chose, not 255: copied as they stand.
    std::string chain = cut(pattern(1 + 7 + 255), {1, 7, 255});
    // The extra bytes show where reading stops. The chain is 3 size bytes, 263 data bytes and the
    // terminator, 267 in all, and the next byte read must be the 'r' behind it.
    const std::string bytes = chain + "rest";
    platform::input_stream in(bytes);
    pixnote::copy_sub_blocks(run, in, output);
    EXPECT_EQ(output_bytes(), chain);
    EXPECT_EQ(in.get(), 'r');
}

TEST_F(routines, copy_rest_moves_more_than_a_buffer)
{
    // That makes 98309 bytes: three blocks of 32768 and a tail of 5, so a short last read is
    // covered as well.
    std::string data = pattern(3 * 32768 + 5);
    platform::input_stream in(data);
    pixnote::copy_rest(in, output);
    EXPECT_EQ(output_bytes(), data);
}

// A disk that fails under the walk is not the end of the picture.
TEST_F(routines, failing_input_is_a_read_error)
{
    struct row {
        const char* name;
        std::function<void(platform::input_stream&)> walk;
    };
    const row rows[] = {
        {"list_walk", [&](platform::input_stream& in) { pixnote::list_walk(run, in); }},
        {"strip_walk", [&](platform::input_stream& in) { pixnote::strip_walk(run, in, output); }},
        {"copy_rest", [&](platform::input_stream& in) { pixnote::copy_rest(in, output); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Reading our own memory from address 0 fails with an I/O error.
        platform::input_stream in(platform::file::open_read("/proc/self/mem"));
        // Opening has to succeed, since it is the first read that should fail. The walks must tell
        // that apart from an empty stream, which they accept without error.
        ASSERT_TRUE(in.is_open());
        EXPECT_EQ(fatal_number([&] { r.walk(in); }), 705);
    }
}

// ---------------------------------------------------------------- writes

// Each write error is met where it happens: the output is filled to just
// short of where the routine's write goes past what the memory below takes,
// as a disk that fills up would refuse it.  The copy's buffer takes
// large_buffer_size bytes before they go to the disk; the header is sent at
// once.
TEST_F(routines, write_errors_carry_their_numbers)
{
    struct row {
        const char* name;
        std::size_t primed;   // bytes already in the output's buffer
        std::string input;
        std::function<void(platform::input_stream&, platform::output_stream&)> step;
        int error;
    };
    const std::string header_bytes = gif_writer().header();
    platform::input_stream gif(header_bytes);
    const pixnote::gif_header header = pixnote::read_header(run, gif);
    const std::string note = "a note";
    // A new input is opened on each call because add_comment reads it to the end.
    auto add_note = [&](platform::output_stream& out) {
        platform::input_stream comment(note);
        pixnote::add_comment(run, comment, "NOTE", out);
    };
    constexpr std::size_t room = platform::output_stream::large_buffer_size;
    // The comment rows count back from the limit. The introducer takes 2 bytes, the size byte 1
    // and the data 6. With one byte left the introducer does not fit (417), with two left the size
    // byte fails (701), and with three left the data fails (428). Rows primed with the whole room
    // fail on the first byte their routine adds.
    const row rows[] = {
        {"header", 0, "",
         [&](platform::input_stream&, platform::output_stream& out) { pixnote::write_header(header, out); }, 376},
        {"comment introducer", room - 1, "",
         [&](platform::input_stream&, platform::output_stream& out) { add_note(out); },
         417},
        {"comment data", room - 3, "",
         [&](platform::input_stream&, platform::output_stream& out) { add_note(out); },
         428},
        {"comment size byte", room - 2, "",
         [&](platform::input_stream&, platform::output_stream& out) { add_note(out); },
         701},
        {"copy_rest", room, "rest",
         [&](platform::input_stream& in, platform::output_stream& out) { pixnote::copy_rest(in, out); }, 456},
        {"copied sub-block", room, "\x03" "abc",
         [&](platform::input_stream& in, platform::output_stream& out) { pixnote::copy_sub_blocks(run, in, out); },
         562},
        {"terminator", room, std::string(1, '\0'),
         [&](platform::input_stream& in, platform::output_stream& out) { pixnote::copy_sub_blocks(run, in, out); },
         701},
        {"image start", room, gif_writer().image(),
         [&](platform::input_stream& in, platform::output_stream& out) { pixnote::strip_walk(run, in, out); }, 619},
        {"extension introducer", room, gif_writer().graphic_control(),
         [&](platform::input_stream& in, platform::output_stream& out) { pixnote::strip_walk(run, in, out); }, 701},
        {"trailer", room, ";",
         [&](platform::input_stream& in, platform::output_stream& out) { pixnote::strip_walk(run, in, out); }, 701},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string taken;
        // The last argument is how many bytes the memory accepts. It is 0 for the header row, so
        // the very first write is refused.
        platform::output_stream full(taken, binary, r.primed == 0 ? 0 : room);
        std::string padding(1000, 'p');
        for (std::size_t left = r.primed; left > 0;) {
            std::size_t take = std::min(left, padding.size());
            // The padding itself must be accepted; a refusal here would mean that the error came
            // before the step under test.
            ASSERT_TRUE(full.write(padding.data(), take));
            left -= take;
        }
        platform::input_stream in(r.input);
        EXPECT_EQ(fatal_number([&] { r.step(in, full); }), r.error);
    }
}

TEST_F(routines, buffer_that_cannot_be_had_is_error_130)
{
    // A new state is used because SetUp has already obtained a buffer for run.
    run_state state;
    // The second argument stands in for the allocator, so running out of memory can be tested
    // without using any up.
    EXPECT_EQ(fatal_number([&] { pixnote::obtain_io_buffer(state, [](std::size_t) -> unsigned char* {
                  return nullptr;
              }); }),
              130);
}

// ---------------------------------------------------------------- comments

TEST_F(routines, comment_file_is_cut_into_sub_blocks_per_chunk)
{
    struct row {
        const char* name;
        std::size_t size;
        std::vector<std::size_t> sub_blocks;
    };
    // 32768 bytes make 128 sub-blocks of 255, which is 32640, and one of 128. The cutting starts
    // afresh with each chunk, so in longer files that short sub-block sits in the middle: 600 more
    // bytes add 255, 255 and 90.
    std::vector<std::size_t> chunk(128, 255);
    chunk.push_back(128);
    std::vector<std::size_t> long_file = chunk;
    long_file.insert(long_file.end(), {255, 255, 90});
    std::vector<std::size_t> two_chunks = chunk;
    two_chunks.insert(two_chunks.end(), chunk.begin(), chunk.end());
    const row rows[] = {
        {"empty", 0, {}},
        {"one byte", 1, {1}},
        {"255 bytes", 255, {255}},
        {"256 bytes", 256, {255, 1}},
        {"one full chunk", 32768, chunk},
        {"32768 + 600 bytes", 32768 + 600, long_file},
        {"two full chunks", 2 * 32768, two_chunks},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string note = pattern(r.size);
        platform::input_stream comment(note);
        std::string written;
        platform::output_stream out(written, binary);
        run.added_count = 0;
        pixnote::add_comment(run, comment, "NOTE", out);
        out.flush();
        // An empty file still yields a whole comment, 21 FE 00, and counts as added.
        EXPECT_EQ(written, "\x21\xfe" + cut(note, r.sub_blocks));
        EXPECT_EQ(run.added_count, 1);
    }
    EXPECT_EQ(console_bytes(), "");
}

TEST_F(routines, verbose_comment_is_echoed_raw)
{
    run.verbose = true;
    // The length is given because the text contains a zero byte. The echo is one byte longer, 10
    // against 9, as the text stream puts a CR before the LF; the zero and 0xE9 come out unchanged.
    const std::string note("Sun\nset\0\xe9", 9);
    platform::input_stream comment(note);
    pixnote::add_comment(run, comment, "NOTE", output);
    EXPECT_EQ(escaped(console_bytes()), escaped(std::string("Sun\r\nset\0\xe9", 10)));
}

TEST_F(routines, missing_comment_file_is_skipped_with_a_warning)
{
    // Unlike a missing GIF, a missing comment file does not end the run. Nothing may reach the
    // output, not even the introducer, because the picture goes on from there.
    pixnote::add_comment_file(run, "NO_SUCH.TXT", output);
    EXPECT_EQ(output_bytes(), "");
    EXPECT_EQ(run.added_count, 0);
    warnings.flush();
    EXPECT_EQ(warnings_sink, "Could not open \"NO_SUCH.TXT\": skipping.\r\n");
}

TEST_F(routines, failing_comment_file_is_not_added)
{
    try {
        pixnote::add_comment_file(run, "/proc/self/mem", output);
        FAIL() << "no error";
    } catch (const fatal_error& error) {
        // The file opens, so this is not the skipped case above. A failed read of a comment has
        // its own number, 706 instead of 705, and names the file.
        EXPECT_EQ(error.number, 706);
        EXPECT_EQ(error.message, "Read error from \"/proc/self/mem\".\n");
    }
    EXPECT_EQ(run.added_count, 0);
}

TEST_F(routines, dump_comment_raw_and_readable)
{
    struct row {
        const char* name;
        bool as_text;
        std::string chain;
        std::string listed;
    };
    // The chains start behind the label, where dump_comment takes over. In raw mode CR LF becomes
    // CR CR LF, since the text stream adds its own CR. In readable mode the line feed is spelled
    // out and then also breaks the line.
    const row rows[] = {
        {"raw", false, sub_blocks("Sunset"), "Sunset"},
        {"raw CR LF", false, sub_blocks("a\r\nb"), "a\r\r\nb"},
        {"raw across sub-blocks", false, cut("abcdef", {2, 4}), "abcdef"},
        {"empty", false, std::string(1, '\0'), ""},
        {"readable", true, sub_blocks("Hi\r\n\xe9"), "Hi<CR><LF>\r\n<e9>"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The first letter of "after" is what the last check of the row expects to read next.
        const std::string bytes = r.chain + "after";
        platform::input_stream in(bytes);
        std::string shown;
        platform::output_stream lines(shown, text);
        run.console = &lines;
        run.as_text = r.as_text;
        pixnote::dump_comment(run, in);
        lines.flush();
        EXPECT_EQ(escaped(shown), escaped(r.listed));
        EXPECT_EQ(in.get(), 'a');   // up to and including the terminator, no further
    }
}

// Each byte of a comment listed readable, in a sub-block of its own.
TEST_F(routines, dump_comment_readable_spells_out_what_is_not_printable)
{
    struct row {
        unsigned char byte;
        std::string shown;
    };
    // Line feed and form feed are followed by a line break, a carriage return is not. Control
    // codes below 0x20 appear by name, bytes from 0x7F up as two lower-case hex digits, and '<'
    // stands as it is.
    const row rows[] = {
        {0x00, "<NUL>"},         {0x01, "<SOH>"},   {0x07, "<BEL>"},   {0x09, "<HT>"},
        {0x0A, "<LF>\r\n"},      {0x0B, "<VT>"},    {0x0C, "<FF>\r\n"}, {0x0D, "<CR>"},
        {0x1B, "<ESC>"},         {0x1F, "<US>"},    {0x20, " "},       {'A', "A"},
        {'~', "~"},              {0x7F, "<7f>"},    {0x80, "<80>"},    {0xE9, "<e9>"},
        {0xFF, "<ff>"},          {'<', "<"},
    };
    run.as_text = true;
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.byte));
        const std::string bytes = sub_blocks(std::string(1, static_cast<char>(r.byte)));
        platform::input_stream in(bytes);
        std::string shown;
        platform::output_stream lines(shown, text);
        run.console = &lines;
        pixnote::dump_comment(run, in);
        lines.flush();
        EXPECT_EQ(escaped(shown), escaped(r.shown));
    }
    // A whole sub-block of the longest renderings goes out in one write.
    const std::string full = sub_blocks(std::string(255, '\0'));
    platform::input_stream in(full);
    std::string shown;
    platform::output_stream lines(shown, text);
    run.console = &lines;
    pixnote::dump_comment(run, in);
    lines.flush();
    std::string expected;
    // Each zero byte grows to five characters, so 255 of them make 1275 bytes of output, far more
    // than the sub-block held.
    for (int i = 0; i < 255; ++i) expected += "<NUL>";
    EXPECT_EQ(shown, expected);
}

TEST_F(routines, report_count_words)
{
    struct row {
        std::uint64_t count;
        const char* word;
        const char* line;
    };
    // The singular is used for exactly 1, and zero is written as "No". The large counts lie on
    // either side of 16 bits and just past 32 bits, so a narrower counter would print 0 for 65536
    // or 4294967296.
    const row rows[] = {
        {0, "added", "No comments added.\r\n"},
        {1, "added", "1 comment added.\r\n"},
        {2, "added", "2 comments added.\r\n"},
        {3, "deleted", "3 comments deleted.\r\n"},
        {0, "deleted", "No comments deleted.\r\n"},
        {65535, "deleted", "65535 comments deleted.\r\n"},
        {65536, "deleted", "65536 comments deleted.\r\n"},
        {4294967296u, "added", "4294967296 comments added.\r\n"},
    };
    run.verbose = true;
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        std::string shown;
        platform::output_stream lines(shown, text);
        run.console = &lines;
        pixnote::report_count(run, r.count, r.word);
        lines.flush();
        EXPECT_EQ(shown, r.line);
    }
    // The console is set back to the fixture's stream because the one from the loop no longer
    // exists.
    run.console = &console;
    run.verbose = false;
    pixnote::report_count(run, 3, "added");
    EXPECT_EQ(console_bytes(), "");
}

// ---------------------------------------------------------------- names

TEST(names, base_name_and_build_name)
{
    struct row {
        const char* argument;
        const char* extension;
        const char* built;
        const char* base;
    };
    // The extension is added only when the last part of the name has no dot, so "gifs.new" in the
    // directory does not count. Backslash, slash and colon all end a directory part. Only ASCII
    // letters are raised, and 0xE9 stays as it is. The extension is raised along with the name.
    const row rows[] = {
        {"pic", ".gif", "PIC.GIF", "PIC.GIF"},
        {"pic.old", ".gif", "PIC.OLD", "PIC.OLD"},
        {"c:\\gifs.new\\pic", ".gif", "C:\\GIFS.NEW\\PIC.GIF", "PIC.GIF"},
        {"b:pic", ".gif", "B:PIC.GIF", "PIC.GIF"},
        {"dir/sub.d/Pic", ".gif", "DIR/SUB.D/PIC.GIF", "PIC.GIF"},
        {"note", "", "NOTE", "NOTE"},
        {"x\\y/z:w", "", "X\\Y/Z:W", "W"},
        {"a/b\\c", "", "A/B\\C", "C"},
        {"\xe9t\xe9", "", "\xe9T\xe9", "\xe9T\xe9"},
        {"", ".gif", ".GIF", ".GIF"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.argument);
        std::string built;
        // The number is the error to raise if the name is too long; the caller picks it.
        pixnote::build_name(built, r.argument, r.extension, 710);
        EXPECT_EQ(built, r.built);
        EXPECT_EQ(pixnote::base_name(built), r.base);
    }
}

TEST(names, build_name_refuses_what_a_name_buffer_cannot_hold)
{
    std::string built;
    // The longest name that fits has 99 characters: 95 + 4 passes, 96 + 4 does not. The message
    // quotes the name as it was given, before it is put in capitals.
    pixnote::build_name(built, std::string(95, 'p'), ".gif", 710);
    EXPECT_EQ(built, std::string(95, 'P') + ".GIF");
    try {
        pixnote::build_name(built, std::string(96, 'p'), ".gif", 710);
        FAIL() << "no error";
    } catch (const fatal_error& error) {
        EXPECT_EQ(error.number, 710);
        EXPECT_EQ(error.message, "Name \"" + std::string(96, 'p') + ".gif\" is too long.\n");
    }
}

TEST(names, temporary_names_lie_beside_the_gif)
{
    run_state run;
    run.gif_name = "C:\\PICS\\SUNSET.GIF";
    std::string process = std::to_string(platform::process_number());
    EXPECT_EQ(pixnote::temp_stem(run), "gc" + process + ".");
    // Everything up to and including the last separator is kept, so a drive alone, as in "B:", is
    // enough of a directory.
    EXPECT_EQ(pixnote::in_gif_directory(run, "gc1.0"), "C:\\PICS\\gc1.0");
    run.gif_name = "B:PIC.GIF";
    EXPECT_EQ(pixnote::in_gif_directory(run, "gc1.2"), "B:gc1.2");

    // 95 characters of directory and the shortest temporary name do not fit.
    run.gif_name = std::string(95, 'D') + "\\A.G";
    // The GIF's own name is 95 + 4 = 99 characters and still fits. Its directory with the
    // backslash takes 96, and even "gc1.0" would bring that to 101, so the failure comes from
    // temp_stem and has its own number.
    try {
        pixnote::temp_stem(run);
        FAIL() << "no error";
    } catch (const fatal_error& error) {
        EXPECT_EQ(error.number, 712);
    }
}

}  // namespace
