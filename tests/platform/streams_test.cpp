// The streams' contract on bytes in memory, which the walks' tests and the
// fuzz targets stand on: the same reading and writing as over a file.
// Nothing here touches a file system, so the Windows suite runs it too.
#include "platform/console.h"
#include "platform/hints.h"
#include "internal.h"
#include "platform/streams.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

constexpr auto text = platform::output_stream::mode::text;
constexpr auto binary = platform::output_stream::mode::binary;

// Fills the bytes with multiples of 7 modulo 251, so they run 0, 7, 14 up to 245 at index 35, then
// 1 at index 36, and repeat only after 251 bytes. Data taken from the wrong offset therefore shows
// up as a mismatch unless it is off by a multiple of 251. Values above 127 occur too, which is why
// the checks on get() cast to unsigned char: it gives 0 to 255, and -1 stays free for the end.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}

}  // namespace

TEST(memory_streams, input_reads_gets_and_skips_as_a_file_does)
{
    const std::string bytes = pattern(300000);
    platform::input_stream in(bytes);
    ASSERT_TRUE(in.is_open());
    EXPECT_EQ(in.get(), static_cast<unsigned char>(bytes[0]));
    std::string block(200000, '\0');
    ASSERT_EQ(in.read(block.data(), block.size()), block.size());
    EXPECT_EQ(block, bytes.substr(1, 200000));
    ASSERT_EQ(in.skip(99000), 99000u);
    EXPECT_EQ(in.get(), static_cast<unsigned char>(bytes[299001]));
    EXPECT_EQ(in.skip(5000), 998u);   // fewer only at the end
    EXPECT_EQ(in.get(), -1);
    EXPECT_FALSE(in.failed());

    EXPECT_TRUE(in.close());
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(in.get(), -1);
}

TEST(memory_streams, output_is_a_dos_text_stream_or_binary)
{
    std::string as_text, as_binary;
    platform::output_stream t(as_text, text);
    platform::output_stream b(as_binary, binary);
    for (platform::output_stream* out : {&t, &b}) {
        EXPECT_TRUE(out->write("one\ntwo\r\n"));
        EXPECT_TRUE(out->put('\n'));
        EXPECT_TRUE(out->print("%d\n", 42));
        EXPECT_TRUE(out->close());
    }
    // Text mode puts a carriage return before each newline and does not look at what precedes it,
    // so "two\r\n" comes out as "two\r\r\n". The rule holds for write, put and print alike.
    EXPECT_EQ(as_text, "one\r\ntwo\r\r\n\r\n42\r\n");
    EXPECT_EQ(as_binary, "one\ntwo\r\n\n42\n");
}

TEST(memory_streams, a_write_past_the_limit_fails_as_on_a_full_disk)
{
    std::string sink;
    platform::output_stream out(sink, binary, 100000);
    const std::string bytes = pattern(150000);
    out.write(bytes);
    // The result of the write above is not checked; the flush is where the failure has to be
    // reported. After it the failure sticks, so even four more bytes are refused, while the sink
    // keeps the first 100000.
    EXPECT_FALSE(out.flush());
    EXPECT_TRUE(out.failed());
    EXPECT_FALSE(out.write("more"));
    EXPECT_EQ(sink.size(), 100000u);
    EXPECT_EQ(sink, bytes.substr(0, 100000));
}

TEST(memory_streams, an_open_stream_is_never_replaced_with_its_bytes_unwritten)
{
    // Assignment would drop the bytes still in the buffer; there is none.
    static_assert(!std::is_move_assignable_v<platform::output_stream>);
    std::string first;
    platform::output_stream out(first, binary);
    ASSERT_TRUE(out.write("x"));
    EXPECT_FALSE(out.open(platform::file(), binary));   // refused while open
    EXPECT_TRUE(out.close());
    EXPECT_EQ(first, "x");
}

TEST(memory_streams, print_shows_what_its_conversions_give_as_data)
{
    struct row {
        const char* what;
        std::string on_terminal;   // a UTF-8 terminal
        std::string redirected;
        bool (*print)(platform::output_stream&);
    };
    const row rows[] = {
        {"a name, the format's own line ends and beep", "\a\r\nA\u266aB\u25d8: 7.\r\n", "\a\r\nA\rB\b: 7.\r\n",
         [](platform::output_stream& out) { return out.print("\a\n%s: %d.\n", "A\rB\b", 7); }},
        {"a counted string, widths and the percent sign", "[\u25d9x  ] 100% -3 12 ff\r\n",
         "[\r\nx  ] 100% -3 12 ff\r\n",
         [](platform::output_stream& out) {
             return out.print("[%-4.*s] 100%% %lld %zu %x\n", 2, "\nxyz", -3LL, std::size_t{12}, 255u);
         }},
        {"a width from an argument", "[   \u2022]", "[   \a]",
         [](platform::output_stream& out) { return out.print("[%*s]", 4, "\a"); }},
        // A failure's message: its own words as the program's, the names in
        // it as data, one that matches its own words too included.
        {"a failure's names", "\aCannot open \"A\u266aB\" for open.\r\n", "\aCannot open \"A\rB\" for open.\r\n",
         [](platform::output_stream& out) {
             platform::write_message(out, platform::failure_of(1, "\aCannot open \"%s\" for %s.\n", {"A\rB", "open"}));
             return true;
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string shown, plain;
        platform::output_stream terminal(shown, text);
        platform::system_access::set_console(terminal, true, &platform::utf8_terminal());
        platform::output_stream file(plain, text);
        EXPECT_TRUE(r.print(terminal));
        EXPECT_TRUE(r.print(file));
        EXPECT_TRUE(terminal.close());
        EXPECT_TRUE(file.close());
        EXPECT_EQ(shown, r.on_terminal);
        EXPECT_EQ(plain, r.redirected);
    }
}
