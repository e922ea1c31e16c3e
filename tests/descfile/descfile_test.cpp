// The dimensions tag, the colour count and the description budget.
#include "descfile.h"

#include <gtest/gtest.h>

TEST(descfile, colour_count_is_the_global_colour_table_s_or_2_without_one)
{
    struct row {
        std::uint8_t packed;
        unsigned colours;
    };
    const row rows[] = {
        {0xF7, 256},
        {0x77, 2},     // no global colour table: its size field does not count
        {0x07, 2},
        {0x80, 2},
        {0x83, 16},
        {0x00, 2},
        {0xFE, 128},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "packed 0x" << std::hex << int(r.packed));
        EXPECT_EQ(descfile::colour_count(r.packed), r.colours);
    }
}

TEST(descfile, tag_and_characters_left)
{
    struct row {
        std::uint16_t width, height;
        std::uint8_t packed;
        const char* tag;
        int left;
    };
    const row rows[] = {
        {640, 480, 0xF7, "640x480x256", 48},
        {320, 200, 0x83, "320x200x16", 49},
        {40000, 30000, 0xF7, "40000x30000x256", 44},   // unsigned, not negative
        {0, 0, 0x80, "0x0x2", 54},                     // the shortest tag
        {65535, 65535, 0xF7, "65535x65535x256", 44},   // the longest tag
        {7, 32768, 0x81, "7x32768x4", 50},
        {16, 16, 0x77, "16x16x2", 52},                 // no global colour table
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tag);
        std::string tag = descfile::dimensions_tag(r.width, r.height, r.packed);
        EXPECT_EQ(tag, r.tag);
        EXPECT_LE(static_cast<int>(tag.size()), descfile::longest_tag);
        EXPECT_EQ(descfile::characters_left(static_cast<int>(tag.size())), r.left);
    }
}
