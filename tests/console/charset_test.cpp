// The console stream's translation for each kind of terminal, on bytes in
// memory written to a file: the bytes the terminal would receive.
#include "platform.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <optional>

using namespace test_support;

namespace {

// Every code a uploader may send, among the kit's own line end and the five
// codes the DOS console obeyed.
const std::string data = std::string("A\x1b[2J\x07\x08\x09\r\n", 10) + std::string(1, '\0') +
                         "\x01\x1f\x7f\x9b\x82\xb3\xc4 ~";

const std::string clear_screen = "\x1b[H\x1b[2J";

// What the terminal receives for data `before`, the kit's own screen code
// `code`, and data `after`.
std::string written(const platform::terminal_charset* shown, const std::string& before,
                    const std::string& code = "", const std::string& after = "")
{
    scratch_dir dir;
    std::string path = dir / "SCREEN";
    {
        platform::output_stream out(platform::file::create_or_empty(path), platform::output_stream::mode::text);
        out.set_console(true, shown);
        out.write(before);
        out.write_screen_code(code);
        out.write(after);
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

TEST(console_charset, terminal_receives_data_bytes_shown_and_screen_codes_raw)
{
    static const platform::terminal_charset tiny = platform::converted_terminal(tiny_set);
    struct row {
        const char* what;
        const platform::terminal_charset* shown;
        std::string data_shown;
        std::string escape_shown;
    };
    const row rows[] = {
        {"redirected: every byte raw", nullptr, std::string("A\x1b[2J\x07\x08\x09\r\r\n", 11) + std::string(1, '\0') +
                                                     "\x01\x1f\x7f\x9b\x82\xb3\xc4 ~", "\x1b"},
        {"UTF-8: pictures and Unicode", &platform::utf8_terminal(),
         "A\u2190[2J\x07\x08\x09\r\r\n \u263a\u25bc\u2302\u00a2\u00e9\u2502\u2500 ~", "\u2190"},
        {"C locale: CP437 bytes, controls and C1 as dots", &platform::cp437_terminal(),
         "A.[2J\x07\x08\x09\r\r\n......\xb3\xc4 ~", "."},
        {"another set: converted, '?' where it lacks one", &tiny,
         "A.[2J\x07\x08\x09\r\r\n....?\xe9?? ~", "."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(escaped(written(r.shown, data, clear_screen, "\x1b")),
                  escaped(r.data_shown + clear_screen + r.escape_shown));
    }
    EXPECT_EQ(escaped(written(&tiny, "\x80")), escaped(".")) << "a C1 byte of the set is no character to send";
}

TEST(console_charset, as_shown_leaves_only_the_five_dos_codes_acting)
{
    const std::string kept = "\x07\x08\x09\x0a\x0d";
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        std::string_view shown = platform::cp437_as_shown(static_cast<unsigned char>(byte));
        ASSERT_FALSE(shown.empty());
        if (kept.find(static_cast<char>(byte)) != std::string::npos) {
            EXPECT_EQ(shown, std::string(1, static_cast<char>(byte)));
            continue;
        }
        for (char c : shown) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << "a code that acts";
        if (byte > 0x20 && byte != 0x7f) {
            EXPECT_EQ(shown, platform::cp437_to_utf8(static_cast<unsigned char>(byte)));
        }
    }
    EXPECT_EQ(platform::cp437_as_shown(0x1b), "\u2190");
    EXPECT_EQ(platform::cp437_as_shown(0x00), " ");
}
