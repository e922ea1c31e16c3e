// The streams' contract on bytes in memory, which the walks' tests and the
// fuzz targets stand on: the same reading and writing as over a file.
// Nothing here touches a file system, so the Windows suite runs it too.
#include "platform.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

constexpr auto text = platform::output_stream::mode::text;
constexpr auto binary = platform::output_stream::mode::binary;

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}

}  // namespace

TEST(memory_streams, input_reads_gets_skips_and_seeks_as_a_file_does)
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

    ASSERT_TRUE(in.seek(13));
    EXPECT_EQ(in.get(), static_cast<unsigned char>(bytes[13]));
    EXPECT_FALSE(in.seek(300001));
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
    EXPECT_EQ(as_text, "one\r\ntwo\r\r\n\r\n42\r\n");
    EXPECT_EQ(as_binary, "one\ntwo\r\n\n42\n");
}

TEST(memory_streams, a_write_past_the_limit_fails_as_on_a_full_disk)
{
    std::string sink;
    platform::output_stream out(sink, binary, 100000);
    const std::string bytes = pattern(150000);
    out.write(bytes);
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
