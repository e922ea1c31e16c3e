// jotter's routines on their own: the name rules, the header, the editor form.
#include "entry.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace test_support;

// The name is upper-cased first, so ".gif" in any case counts. An argument with no dot at all gets
// ".GIF" added; one with a dot somewhere must contain ".GIF" or it is refused.
TEST(jotter_names, argument_becomes_the_gif_name)
{
    using jotter::name_verdict;
    // For a refused argument, name still holds the text as far as it was worked out, and it is
    // compared too.
    struct row {
        std::string argument;
        name_verdict verdict;
        std::string name;
    };
    // The length limit applies to the finished name, whether ".GIF" was typed or added: 59 letters
    // and 4 make 63, accepted, while 60 and 4 make 64, too long.
    const row rows[] = {
        {"pic", name_verdict::accepted, "PIC.GIF"},
        {"pic.gif", name_verdict::accepted, "PIC.GIF"},
        {"Pic.Gif", name_verdict::accepted, "PIC.GIF"},
        {"PIC.JPG", name_verdict::not_gif, "PIC.JPG"},
        {"..\\PIC", name_verdict::not_gif, "..\\PIC"},            // the dot of a directory counts
        {"D:\\NEW.DIR\\PIC", name_verdict::not_gif, "D:\\NEW.DIR\\PIC"},
        {"d:\\old.dir\\pic.gif", name_verdict::accepted, "D:\\OLD.DIR\\PIC.GIF"},
        {"D:\\PICS\\SUNSET", name_verdict::accepted, "D:\\PICS\\SUNSET.GIF"},
        {"pic.gifs", name_verdict::accepted, "PIC.GIFS"},           // ".GIF" anywhere will do
        {"caf\x82", name_verdict::accepted, "CAF\x82.GIF"},          // only a to z change
        {std::string(59, 'a'), name_verdict::accepted, std::string(59, 'A') + ".GIF"},
        {std::string(60, 'a'), name_verdict::too_long, std::string(60, 'A') + ".GIF"},
        {std::string(59, 'a') + ".gif", name_verdict::accepted, std::string(59, 'A') + ".GIF"},
        {std::string(60, 'a') + ".gif", name_verdict::too_long, std::string(60, 'A') + ".GIF"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.argument);
        jotter::gif_name got = jotter::name_from_argument(r.argument);
        EXPECT_EQ(got.verdict, r.verdict);
        EXPECT_EQ(got.name, r.name);
    }
}

TEST(jotter_header, reads_the_logical_screen)
{
    struct row {
        const char* what;
        std::string bytes;
        bool accepted;
        std::uint16_t width, height;
        std::uint8_t packed;
    };
    // Width and height are stored low byte first: 80 02 is 0x0280, 640, and 40 9C is 0x9C40,
    // 40000, which a signed 16-bit reading would turn negative. Six signature bytes, two words and
    // the packed byte make 11, the fewest accepted. Lengths are given explicitly because a plain
    // literal would end at its first NUL.
    const row rows[] = {
        {"640x480", std::string("GIF89a\x80\x02\xE0\x01\xF7\x00\x00", 13), true, 640, 480, 0xF7},
        {"40000x30000", std::string("GIF87a\x40\x9C\x30\x75\x77", 11), true, 40000, 30000, 0x77},
        {"any five after G", std::string("Gxyz\0\xFF\x01\x00\x02\x00\x80", 11), true, 1, 2, 0x80},
        {"empty", "", false, 0, 0, 0},
        {"not G", std::string("XIF89a\x80\x02\xE0\x01\xF7", 11), false, 0, 0, 0},
        {"lower g", std::string("gIF89a\x80\x02\xE0\x01\xF7", 11), false, 0, 0, 0},
        {"G alone", "G", false, 0, 0, 0},
        {"ends before the packed byte", std::string("GIF89a\x80\x02\xE0\x01", 10), false, 0, 0, 0},
        {"ends inside the height", std::string("GIF89a\x80\x02\xE0", 9), false, 0, 0, 0},
    };
    scratch_dir dir;
    // The stream is opened by its bare name, so the working directory must be the scratch one.
    // Declared after dir, this object is destroyed before it.
    inside here(dir.path());
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_file(dir / "H.GIF", r.bytes);
        platform::input_stream in = platform::open_input("H.GIF");
        ASSERT_TRUE(in.is_open());
        auto header = jotter::read_header(in);
        ASSERT_EQ(header.has_value(), r.accepted);
        // Refused rows have no header to look into; their zeros are never compared.
        if (!header) continue;
        EXPECT_EQ(header->width, r.width);
        EXPECT_EQ(header->height, r.height);
        EXPECT_EQ(header->packed, r.packed);
    }
}

TEST(jotter_store, editor_form_is_the_typed_bytes)
{
    struct row {
        const char* what;
        std::string description;
    };
    // The CP437 literal is split before the 5 because a hex escape takes every hex digit that
    // follows, and would read \x9C5 as one character.
    const row rows[] = {
        {"plain", "Sunset over the bay"},
        {"format characters", "100% %s %d %n"},
        {"blanks kept", "  two before, two after  "},
        {"CP437", "caf\x82 \x9C" "5"},
        {"empty", ""},
    };
    scratch_dir dir;
    inside here(dir.path());
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // At 31 characters this is longer than every row's description, so a store that left the
        // old tail in place would fail the comparison.
        write_file(dir / "pixnote.sdi", "an older and longer description");
        EXPECT_EQ(jotter::store_description("pixnote.sdi", r.description), jotter::store_result::stored);
        EXPECT_EQ(read_file(dir / "pixnote.sdi"), r.description);
    }
}

TEST(jotter_store, failures_are_told_apart)
{
    scratch_dir dir;
    inside here(dir.path());
    // Refused before anything is made: a directory, and a FIFO, which is
    // never opened to wait on.
    ASSERT_EQ(::mkdir((dir / "busy.sdi").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.sdi").c_str(), 0644), 0);
    for (const char* name : {"busy.sdi", "pipe.sdi"}) {
        SCOPED_TRACE(name);
        // This tries the first step alone, on a temporary that is gone before the full store below
        // runs.
        EXPECT_FALSE(jotter::description_store().open(name));
        EXPECT_EQ(jotter::store_description(name, "x"), jotter::store_result::cannot_open);
    }
    // A link is replaced itself; what it points to is not written.
    write_file(dir / "target", "someone else's");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link.sdi").c_str()), 0);
    // Opened and then dropped without storing: the link must still be there for the next line to
    // replace.
    EXPECT_TRUE(jotter::description_store().open("link.sdi"));
    EXPECT_EQ(jotter::store_description("link.sdi", "x"), jotter::store_result::stored);
    EXPECT_EQ(read_file(dir / "target"), "someone else's");
    EXPECT_EQ(read_file(dir / "link.sdi"), "x");
    struct stat info;
    // lstat looks at the entry itself; stat would follow a surviving link and report the regular
    // file it points to.
    ASSERT_EQ(::lstat((dir / "link.sdi").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The exact listing also shows that neither the refused stores nor the one dropped after
    // opening left an extra file.
    EXPECT_EQ(list_dir(dir.path()), "busy.sdi link.sdi pipe.sdi target");
}
