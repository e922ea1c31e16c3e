// noteclr's own routines in-process: the key, the description shown and
// the question that shows it, the erase, the answer read and judged, and
// the hint for a name given with its drive or directory.
#include "clearing.h"
#include "database_builder.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

using namespace test_support;
namespace db = database_builder;

namespace {

const std::string sixty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567";

// A whole record of the largest size, the builder's pattern wherever the
// record's name and description leave it.
std::string bytes_of(const db::record& r) { return db::record_bytes(filedb::largest_record, 3, r); }

filedb::file_record record_of(const db::record& r)
{
    const std::string bytes = bytes_of(r);
    filedb::file_record record;
    std::memcpy(record.bytes.data(), bytes.data(), bytes.size());
    return record;
}

std::string bytes_in(const filedb::file_record& record)
{
    return std::string(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
}

// The database as find_record leaves it for the record found: the record
// and the name as it spells it, which the key need not.
void found(filedb::database& base, const db::record& r, const std::string& key)
{
    base.record = record_of(r);
    std::strcpy(base.name_copy, r.name.c_str());
    base.key = key;
}

std::string question(const std::string& name, const std::string& description)
{
    std::string shown = "\r\n";
    shown += name;
    shown += ": ";
    shown += description;
    shown += "\r\n\r\nErase Description (y/n)?";
    return shown;
}

std::string hint_naming(const std::string& name)
{
    std::string line = "the database stores file names without drive or directory: noteclr ";
    line += name;
    line += "\n";
    return line;
}

// Standard input fed from a file while it lives, as a batch file feeds
// noteclr its answer; given back as it was when it goes.
class fed_input {
public:
    explicit fed_input(const std::string& bytes)
    {
        write_file(dir_ / "answer", bytes);
        int fd = ::open((dir_ / "answer").c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        saved_ = ::dup(0);
        EXPECT_EQ(::dup2(fd, 0), 0);
        ::close(fd);
    }
    ~fed_input()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, 0);
            ::close(saved_);
        } else {
            ::close(0);
        }
    }
    fed_input(const fed_input&) = delete;
    fed_input& operator=(const fed_input&) = delete;

    // How many of its bytes were read.
    off_t taken() const { return ::lseek(0, 0, SEEK_CUR); }

private:
    scratch_dir dir_;
    int saved_ = -1;
};

}  // namespace

TEST(key_from_argument, is_the_whole_argument_with_a_to_z_upper_cased)
{
    struct row {
        std::string argument, key;
    };
    const row rows[] = {
        {"pic.gif", "PIC.GIF"},
        {"Name.Gif", "NAME.GIF"},
        {"PIC.GIF", "PIC.GIF"},
        {"d:\\gifs\\pic.gif", "D:\\GIFS\\PIC.GIF"},   // drive and directory stay
        {"gifs/pic.gif", "GIFS/PIC.GIF"},
        {"caf\x82.gif", "CAF\x82.GIF"},               // CP437's accented letters stay
        {"`az{", "`AZ{"},                             // a and z, not their neighbours
        {"-x", "-X"},                                 // an option is a name as any other
        {" pic.gif ", " PIC.GIF "},
        {"", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(escaped(r.argument));
        EXPECT_EQ(escaped(noteclr::key_from_argument(r.argument)), escaped(r.key));
    }
}

TEST(shown_description, is_what_the_length_counts_and_never_more_than_the_field)
{
    struct row {
        const char* name;
        std::string stored;   // the characters at positions 1 onwards
        int length;           // the length byte
        std::string shown;
    };
    const row rows[] = {
        {"the counted characters", "Uploaded today", 14, "Uploaded today"},
        {"a shorter length hides the rest", "Uploaded today", 5, "Uploa"},
        {"a length of 0 shows nothing", "Uploaded today", 0, ""},
        {"60 of 60", sixty, 60, sixty},
        {"61 shows the 60", sixty, 61, sixty},
        {"100 shows the 60", sixty, 100, sixty},
        {"128, negative to a signed reading, shows the 60", sixty, 128, sixty},
        {"255 shows the 60", sixty, 255, sixty},
        {"a NUL among them is shown", std::string("Up\0today", 8), 8, std::string("Up\0today", 8)},
        {"a length past the text shows the bytes behind it", "Hi", 4,
         std::string("Hi") + static_cast<char>(db::pattern(3, 77)) + static_cast<char>(db::pattern(3, 78))},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const filedb::file_record record = record_of({"PIC.GIF", r.stored, 0, -1, r.length});
        EXPECT_EQ(escaped(std::string(noteclr::shown_description(record))), escaped(r.shown));
    }
}

TEST(erase_description, zeroes_the_whole_field_and_nothing_else)
{
    // A length of 5 over 60 characters: the erase takes all 60 and the
    // length, not only those the length counts.
    const db::record stored{"PIC.GIF", sixty, 0, -1, 5};
    filedb::file_record record = record_of(stored);
    noteclr::erase_description(record);
    const std::string before = bytes_of(stored), after = bytes_in(record);
    EXPECT_EQ(escaped(after.substr(filedb::description_offset, filedb::description_field_size)),
              escaped(std::string(filedb::description_field_size, '\0')));
    EXPECT_EQ(escaped(after.substr(0, filedb::description_offset)),
              escaped(before.substr(0, filedb::description_offset)));
    const std::size_t behind = filedb::description_offset + filedb::description_field_size;
    EXPECT_EQ(escaped(after.substr(behind)), escaped(before.substr(behind)));
}

TEST(write_question, shows_the_name_as_stored_and_the_description_shown)
{
    struct row {
        const char* name;
        db::record record;
        std::string key;
        std::string screen;
    };
    const row rows[] = {
        {"name and description", {"PIC.GIF", "Uploaded today"}, "PIC.GIF", question("PIC.GIF", "Uploaded today")},
        {"the record's spelling, not the key's", {"Name.Gif", "Mixed case"}, "NAME.GIF",
         question("Name.Gif", "Mixed case")},
        {"an empty description", {"EMPTY.ZIP", ""}, "EMPTY.ZIP", question("EMPTY.ZIP", "")},
        {"a length of 200: the 60", {"HIGH.TXT", sixty, 0, -1, 200}, "HIGH.TXT", question("HIGH.TXT", sixty)},
        {"a NUL goes as it is away from a terminal", {"PIC.GIF", std::string("a\0b", 3)}, "PIC.GIF",
         question("PIC.GIF", std::string("a\0b", 3))},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        filedb::database base;
        found(base, r.record, r.key);
        std::string screen;
        {
            platform::output_stream out(screen, platform::output_stream::mode::text);
            noteclr::write_question(out, base);
        }
        EXPECT_EQ(escaped(screen), escaped(r.screen));
    }
}

TEST(judge, only_a_y_first_erases_and_ctrl_c_aborts)
{
    using noteclr::answer;
    struct row {
        const char* name;
        int key;
        answer verdict;
    };
    const row rows[] = {
        {"y", 'y', answer::erase},
        {"Y", 'Y', answer::erase},
        {"n", 'n', answer::keep},
        {"N", 'N', answer::keep},
        {"a space", ' ', answer::keep},
        {"an empty line", '\n', answer::keep},
        {"Enter", platform::key_enter, answer::keep},
        {"Esc", platform::key_escape, answer::keep},
        {"an arrow key", platform::key_other, answer::keep},
        {"CP437's y with diaeresis", 0x98, answer::keep},
        {"the end of the input", platform::key_end, answer::keep},
        {"Ctrl-C", platform::key_abort, answer::aborted},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(noteclr::judge(r.key), r.verdict);
    }
}

TEST(ask, shows_the_question_then_takes_the_first_byte_fed)
{
    using noteclr::answer;
    struct row {
        const char* name;
        std::string input;
        answer verdict;
        off_t taken;
    };
    const row rows[] = {
        {"y", "y\n", answer::erase, 1},
        {"yes", "yes\r\n", answer::erase, 1},
        {"n", "n\n", answer::keep, 1},
        {"a space before y", " y\n", answer::keep, 1},
        {"an empty line", "\r\n", answer::keep, 1},
        {"nothing fed", "", answer::keep, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        filedb::database base;
        found(base, {"PIC.GIF", "Uploaded today"}, "PIC.GIF");
        fed_input input(r.input);
        std::string screen;
        platform::output_stream out(screen, platform::output_stream::mode::text);
        platform::keyboard keys;
        EXPECT_EQ(noteclr::ask(keys, out, base), r.verdict);
        // On the screen before the answer is read, not when the stream goes.
        EXPECT_EQ(escaped(screen), escaped(question("PIC.GIF", "Uploaded today")));
        EXPECT_EQ(input.taken(), r.taken);
    }
}

TEST(ask, reads_no_answer_to_a_question_that_could_not_be_shown)
{
    // Room for none of it, and for the name but not the description.
    for (std::size_t room : {std::size_t{0}, std::size_t{11}}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        filedb::database base;
        found(base, {"PIC.GIF", "Uploaded today"}, "PIC.GIF");
        fed_input input("y\n");
        std::string screen;
        platform::output_stream out(screen, platform::output_stream::mode::text, room);
        platform::keyboard keys;
        EXPECT_EQ(noteclr::ask(keys, out, base), noteclr::answer::not_shown);
        EXPECT_EQ(input.taken(), 0);
    }
}

TEST(base_name_hint, names_the_file_without_its_drive_or_directory)
{
    struct row {
        std::string key;
        std::string hint;
    };
    const row rows[] = {
        {"D:\\GIFS\\PIC.GIF", hint_naming("PIC.GIF")},
        {"\\GIFS\\PIC.GIF", hint_naming("PIC.GIF")},
        {"GIFS/PIC.GIF", hint_naming("PIC.GIF")},
        {"..\\PIC.GIF", hint_naming("PIC.GIF")},
        {"D:\\GIFS/NEW\\PIC.GIF", hint_naming("PIC.GIF")},       // the last separator of either kind
        {"D:\\MY PICS\\SUN SET.GIF", hint_naming("\"SUN SET.GIF\"")},   // as it can be pasted
        {"D:\\PICS\\IT'S.GIF", hint_naming("\"IT'S.GIF\"")},
        {"PIC.GIF", ""},          // no drive or directory: nothing to say
        {"", ""},
        {"D:\\GIFS\\", ""},       // no name after the directory
        {"D:", ""},
        // Where the backslashes stood the disk does not tell: no name is guessed.
        {"D:PIC.GIF", ""},
    };
    scratch_dir dir;
    ::setenv("DOSDRIVE_D", dir.path().c_str(), 1);
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(escaped(noteclr::base_name_hint(r.key)), escaped(r.hint));
    }
    ::unsetenv("DOSDRIVE_D");
}

TEST(base_name_hint, gives_a_name_whose_backslashes_the_shell_took_out_where_the_disk_tells)
{
    scratch_dir dir;
    ASSERT_EQ(::mkdir((dir / "PICS").c_str(), 0755), 0);
    write_file(dir / "PICS/CAT.GIF", "GIF89a");
    ::setenv("DOSDRIVE_D", dir.path().c_str(), 1);
    EXPECT_EQ(escaped(noteclr::base_name_hint("D:PICSCAT.GIF")), escaped(hint_naming("CAT.GIF")));
    // A name the disk holds no file for: still nothing.
    EXPECT_EQ(escaped(noteclr::base_name_hint("D:PICSDOG.GIF")), "");
    ::unsetenv("DOSDRIVE_D");
}
