// The dimensions tag, the colour count and the description budget.
#include "descfile.h"

#include <gtest/gtest.h>

TEST(descfile, colour_count_comes_from_the_size_field_alone)
{
    struct row {
        std::uint8_t packed;
        unsigned colours;
    };
    const row rows[] = {
        {0xF7, 256},
        {0x77, 256},   // no global colour table: the size field still counts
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
        unsigned colours;
        const char* tag;
        int left;
    };
    const row rows[] = {
        {640, 480, 256, "640x480x256", 48},
        {320, 200, 16, "320x200x16", 49},
        {40000, 30000, 256, "40000x30000x256", 44},   // unsigned, not negative
        {0, 0, 2, "0x0x2", 54},                       // the shortest tag
        {65535, 65535, 256, "65535x65535x256", 44},   // the longest tag
        {7, 32768, 4, "7x32768x4", 50},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tag);
        std::string tag = descfile::dimensions_tag(r.width, r.height, r.colours);
        EXPECT_EQ(tag, r.tag);
        EXPECT_LE(static_cast<int>(tag.size()), descfile::longest_tag);
        EXPECT_EQ(descfile::characters_left(static_cast<int>(tag.size())), r.left);
    }
}
