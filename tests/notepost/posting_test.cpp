// notepost's own routines: composing the field, reading the description
// file, taking the base name.
#include "database_builder.h"
#include "posting.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

using namespace test_support;
namespace db = database_builder;

namespace {

// Pads an expected text to the field's 60 characters: "640x480x256 Sunset over the bay" has 31, so
// its row adds spaces(29).
std::string spaces(std::size_t count) { return std::string(count, ' '); }

}  // namespace

// The rows pin down an overlay. The stored text is first filled with spaces up to 60, then tag,
// space and description are written over its start, and the length byte counts just those.
// "640x480x256 Hi" over 50 S gives length 14, yet 36 S and 10 spaces remain behind it. With an
// empty description the stored text stays, the tag takes the last positions and the length becomes
// 60: 14 stored characters, 35 spaces and an 11-character tag.
TEST(compose_description, fills_the_field_from_tag_and_description)
{
    struct row {
        const char* name;
        std::string tag, description;
        std::string stored;        // the stored characters at positions 1 onwards
        // Given apart from the text because the two may disagree: two rows claim 200 and 255 over
        // 60 characters, and then no spaces are filled in.
        int stored_length;         // the stored length byte
        std::string expected;      // the 61 bytes of the field afterwards
    };
    // No character occurs twice, so a cut or a shift by one position shows in the comparison.
    const std::string sixty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567";
    // What an 11-character tag and its space leave of 60: 60 - 11 - 1 = 48. A 24-character tag
    // leaves 35 by the same sum.
    const std::string forty_eight = sixty.substr(0, 48);
    const row rows[] = {
        {"tag and description", "640x480x256", "Sunset over the bay", "Uploaded today", 14,
         db::field(31, "640x480x256 Sunset over the bay" + spaces(29))},
        {"a longer stored text shows behind a short one", "640x480x256", "Hi", std::string(50, 'S'), 50,
         db::field(14, "640x480x256 Hi" + std::string(36, 'S') + spaces(10))},
        {"48 characters behind an 11-character tag fill it", "640x480x256", forty_eight, "", 0,
         db::field(60, "640x480x256 " + forty_eight)},
        {"49 are cut to 48", "640x480x256", forty_eight + "X", "", 0,
         db::field(60, "640x480x256 " + forty_eight)},
        {"59 are cut to 48", "640x480x256", sixty.substr(0, 59), "", 0,
         db::field(60, "640x480x256 " + forty_eight)},
        {"a 24-character tag leaves 35", std::string(24, 'T'), sixty.substr(0, 59), "", 0,
         db::field(60, std::string(24, 'T') + " " + sixty.substr(0, 35))},
        {"empty description keeps the stored one", "640x480x256", "", "Uploaded today", 14,
         db::field(60, "Uploaded today" + spaces(35) + "640x480x256")},
        {"empty description and nothing stored", "640x480x256", "", "", 0,
         db::field(60, spaces(49) + "640x480x256")},
        {"empty description, 60 stored: the tag replaces the end", "640x480x256", "", sixty, 60,
         db::field(60, sixty.substr(0, 49) + "640x480x256")},
        {"nothing at all: the stored text filled to 60", "", "", "Uploaded today", 14,
         db::field(60, "Uploaded today" + spaces(46))},
        {"empty tag: the field starts with a space", "", "Hello", "", 0, db::field(6, " Hello" + spaces(54))},
        {"a tag that is no dimensions tag", "Sunset", "by the bay", "", 0,
         db::field(17, "Sunset by the bay" + spaces(43))},
        {"a bare line feed is a character", "640x480x256\n", "Sunset\n", "", 0,
         db::field(20, "640x480x256\n Sunset\n" + spaces(40))},
        {"a stored length above 60 fills nothing", "640x480x256", "", sixty, 200,
         db::field(60, sixty.substr(0, 49) + "640x480x256")},
        {"a stored length of 255 under a description", "640x480x256", "Hi", sixty, 255,
         db::field(14, "640x480x256 Hi" + sixty.substr(14))},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The stored description over the builder's pattern, which shows
        // in the positions behind the stored text.
        std::string bytes = db::record_bytes(297, 3, {"PIC.GIF", r.stored, 0, -1, r.stored_length});
        filedb::file_record record;
        // The built bytes must fit in record.bytes, as their own size sets the length of the copy.
        std::memcpy(record.bytes.data(), bytes.data(), bytes.size());
        notepost::compose_description(r.tag, r.description, record);
        // The whole record is copied back, not just the field, so that the bytes around it can be
        // compared too.
        std::string after(reinterpret_cast<const char*>(record.bytes.data()), bytes.size());
        // Byte 74 is the length byte and 75 to 134 are the 60 characters, so the field ends before
        // 135.
        EXPECT_EQ(escaped(after.substr(74, 61)), escaped(r.expected));
        // Composing must leave the neighbouring bytes alone; this check and the next catch a write
        // that runs over either end.
        EXPECT_EQ(after.substr(0, 74), bytes.substr(0, 74));
        EXPECT_EQ(after.substr(135), bytes.substr(135));
    }
}

// Two reads follow one another, each ending at a line feed or at its limit, 24 characters for the
// tag and 59 for the description. A CR LF at the end is dropped, a bare line feed is kept. The
// second read starts where the first stopped: after 24 letters and "Y\r\nSunset" the description
// is "Y", and Sunset is not reached.
TEST(read_description_file, takes_the_tag_line_and_the_description_line)
{
    struct row {
        const char* name;
        std::string contents;
        std::string tag, description;
    };
    // Exactly the tag's limit, so whatever follows it, even the line end, falls to the
    // description.
    const std::string twenty_four = "ABCDEFGHIJKLMNOPQRSTUVWX";
    const std::string seventy(70, 'd');
    const row rows[] = {
        {"extract form", "640x480x256\r\nSunset", "640x480x256", "Sunset"},
        {"a line end after the description", "640x480x256\r\nSunset\r\n", "640x480x256", "Sunset"},
        {"only the tag line", "640x480x256\r\n", "640x480x256", ""},
        {"the tag line without its end", "640x480x256", "640x480x256", ""},
        {"empty file", "", "", ""},
        {"editor form: the text is the tag", "Sunset over the bay", "Sunset over the bay", ""},
        {"24 characters and CR LF", twenty_four + "\r\nSunset", twenty_four, ""},
        {"24 characters and LF", twenty_four + "\nSunset", twenty_four, "\n"},
        {"25 characters", twenty_four + "Y\r\nSunset", twenty_four, "Y"},
        {"empty first line", "\r\nHello", "", "Hello"},
        {"bare line feeds stay", "640x480x256\nSunset\nmore", "640x480x256\n", "Sunset\n"},
        {"only 59 of the description", "T\r\n" + seventy, "T", seventy.substr(0, 59)},
        {"two comments run together", "T\r\nFirstSecond", "T", "FirstSecond"},
        {"the third line is ignored", "T\r\nline one\r\nline two", "T", "line one"},
        {"the description ends before CR LF from the comment", "T\r\nup\r\ndown", "T", "up"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        // The routine is given no path and looks in the current directory. Declared after dir,
        // this object is destroyed before it.
        inside here(dir.path());
        write_file(dir / "pixnote.sdi", r.contents);
        notepost::description_lines lines;
        platform::hints met;
        // A failure here ends the test, since the lines mean nothing unless the read was done.
        ASSERT_EQ(notepost::read_description_file(lines, met), notepost::read_result::done);
        EXPECT_EQ(escaped(lines.tag), escaped(r.tag));
        EXPECT_EQ(escaped(lines.description), escaped(r.description));
    }
}

TEST(read_description_file, tells_a_missing_or_unreadable_file)
{
    scratch_dir dir;
    inside here(dir.path());
    notepost::description_lines lines;
    platform::hints missing;
    EXPECT_EQ(notepost::read_description_file(lines, missing), notepost::read_result::cannot_open);
    // Not there is the program's own message; nothing hidden to add.
    EXPECT_TRUE(missing.empty());
    // A directory in its place opens as nothing, as DOS has it, and the
    // reason comes back for the program to give.
    ASSERT_EQ(::mkdir((dir / "pixnote.sdi").c_str(), 0777), 0);
    // A fresh object, so the count below covers the second call alone.
    platform::hints refused;
    EXPECT_EQ(notepost::read_description_file(lines, refused), notepost::read_result::cannot_open);
    // Must hold before lines()[0] is used; an empty list would have no such element.
    ASSERT_EQ(refused.lines().size(), 1u);
    EXPECT_NE(refused.lines()[0].find("could not be opened: it is a directory"), std::string::npos)
        << refused.lines()[0];
}

TEST(base_name, is_the_text_after_the_last_backslash)
{
    struct row {
        std::string argument, base;
    };
    // Neither a colon nor a forward slash separates, so "D:NAME.GIF" comes back whole. A backslash
    // at the very end leaves an empty name.
    const row rows[] = {
        {"D:\\PICS\\NAME.GIF", "NAME.GIF"}, {"NAME.GIF", "NAME.GIF"},       {"D:NAME.GIF", "D:NAME.GIF"},
        {"D:/PICS/NAME.GIF", "D:/PICS/NAME.GIF"}, {"D:\\PICS\\A.GIF.BAK", "A.GIF.BAK"}, {"\\", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.argument);
        EXPECT_EQ(notepost::base_name(r.argument), r.base);
    }
}
