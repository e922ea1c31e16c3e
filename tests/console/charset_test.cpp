// The console stream's translation for each kind of terminal, on bytes in
// memory written to a file: the bytes the terminal would receive.
#include "created_file.h"
#include "platform/console.h"
#include "internal.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <optional>

using namespace test_support;

namespace {

// Every code a uploader may send: the five codes the DOS console obeyed,
// the line end, an escape sequence, C0 codes, DEL, a C1 code, CP437 letters
// and box drawing.
const std::string data = std::string("A\x1b[2J\x07\x08\x09\r\n", 10) + std::string(1, '\0') +
                         "\x01\x1f\x7f\x9b\x82\xb3\xc4 ~";
// The kit's own text: its line end, the beep, the spinner's backspace, the
// return of the line input; and an ESC, which none of its texts holds.
const std::string own_text = "-\a\b\t\r\n\x1b";
// A comment's line ends among a lone CR and a lone LF.
const std::string comment = "one\r\ntwo\nthree\rfour";

const std::string clear_screen = "\x1b[H\x1b[2J";

// What the terminal receives for `data`, the kit's own text, the kit's
// own screen code and `comment`, each written as what it is.
std::string written(const platform::terminal_charset* shown)
{
    scratch_dir dir;
    std::string path = dir / "SCREEN";
    {
        platform::output_stream out(test_support::created(path.c_str()), platform::output_stream::mode::text);
        platform::system_access::set_console(out, true, shown);
        out.write_data(data);
        out.write("|");
        out.write(own_text);
        out.write("|");
        out.write_screen_code(clear_screen);
        out.write("|");
        out.write_comment(comment.data(), comment.size());
        EXPECT_TRUE(out.close());
    }
    return read_file(path);
}

// A character set that has é, as the single byte 0xE9, and Ç, as 0x85 (a
// C1 byte), and nothing else above ASCII.
std::optional<std::string> tiny_set(std::string_view character)
{
    if (character == "\u00e9") return std::string("\xe9");
    if (character == "\u00c7") return std::string("\x85");
    return std::nullopt;
}

}  // namespace

TEST(console_charset, data_only_shows_and_the_kits_own_text_and_screen_codes_act)
{
    static const platform::terminal_charset tiny = platform::converted_terminal(tiny_set);
    struct row {
        const char* what;
        const platform::terminal_charset* shown;
        std::string data_shown;
        std::string escape_shown;
        std::string cr_shown;   // a comment's lone CR; its LF and CR LF end lines
    };
    const row rows[] = {
        {"redirected: every byte raw", nullptr,
         std::string("A\x1b[2J\x07\x08\x09\r\r\n", 11) + std::string(1, '\0') + "\x01\x1f\x7f\x9b\x82\xb3\xc4 ~",
         "\x1b", "\r"},
        {"UTF-8: pictures and Unicode", &platform::utf8_terminal(),
         "A\u2190[2J\u2022\u25d8\u25cb\u266a\u25d9 \u263a\u25bc\u2302\u00a2\u00e9\u2502\u2500 ~", "\u2190", "\u266a"},
        {"C locale: CP437 bytes, controls and C1 as dots", &platform::cp437_terminal(),
         "A.[2J...........\xb3\xc4 ~", ".", "."},
        {"another set: converted, '?' where it lacks one", &tiny, "A.[2J.........?\xe9?? ~", ".", "."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string comment_shown =
            r.shown ? "one\r\ntwo\r\nthree" + r.cr_shown + "four" : "one\r\r\ntwo\r\nthree\rfour";
        EXPECT_EQ(escaped(written(r.shown)), escaped(r.data_shown + "|-\a\b\t\r\r\n" + r.escape_shown + "|" +
                                                     clear_screen + "|" + comment_shown));
    }
}

TEST(console_charset, a_c1_byte_of_the_set_is_no_character_to_send)
{
    static const platform::terminal_charset tiny = platform::converted_terminal(tiny_set);
    scratch_dir dir;
    std::string path = dir / "SCREEN";
    {
        platform::output_stream out(test_support::created(path.c_str()), platform::output_stream::mode::text);
        platform::system_access::set_console(out, true, &tiny);
        out.write_data("\x80");
        EXPECT_TRUE(out.close());
    }
    EXPECT_EQ(escaped(read_file(path)), escaped("."));
}

TEST(console_charset, as_shown_is_a_picture_for_every_control_code)
{
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        std::string_view shown = platform::cp437_as_shown(static_cast<unsigned char>(byte));
        ASSERT_FALSE(shown.empty());
        for (char c : shown) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << "a code that acts";
        if (byte > 0x20 && byte != 0x7f) {
            EXPECT_EQ(shown, platform::cp437_to_utf8(static_cast<unsigned char>(byte)));
        }
    }
    // The pictures of the codes the DOS console obeyed, and of ESC and NUL.
    const std::pair<unsigned char, const char*> pictures[] = {
        {0x07, "\u2022"}, {0x08, "\u25d8"}, {0x09, "\u25cb"}, {0x0a, "\u25d9"},
        {0x0d, "\u266a"}, {0x1b, "\u2190"}, {0x00, " "},
    };
    for (const auto& [byte, picture] : pictures) EXPECT_EQ(platform::cp437_as_shown(byte), picture) << int(byte);
}
