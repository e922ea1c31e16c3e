// The file-database layer in-process, on boards made by the builder.  Its
// messages and the spinner go to the database's console, here a text
// stream into memory, so that their bytes can be read.
#include "database_builder.h"
#include "filedb.h"
#include "scratch.h"
#include "platform/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

using namespace test_support;
namespace db = database_builder;

namespace {

// The console every database of these tests prints on, as a program's
// standard output would be: a DOS text stream, not a terminal.
std::string shown;
platform::output_stream console(shown, platform::output_stream::mode::text);

// What the layer printed since the last call, as the bytes of its text stream.
std::string printed()
{
    // The flush comes first because the stream may still hold bytes that have not reached `shown`;
    // a read before it would miss them and they would turn up in the next call's answer.
    EXPECT_TRUE(console.flush());
    std::string bytes;
    // `bytes` is empty before the swap, so `shown` is empty after it. The string object the
    // console was built on stays in place, and the next call starts from nothing.
    bytes.swap(shown);
    return bytes;
}

// The same, with what the last failure of `data` says, as the run's end
// says it.
std::string printed(filedb::database& data)
{
    // The kept failure has to be said before the bytes are collected. Tests that want to see what
    // the layer printed by itself call the overload without an argument.
    filedb::say_failure(data);
    return printed();
}

// A database that prints on the test's console.
filedb::database on_console()
{
    filedb::database data;
    // The database holds a plain pointer. The console has static storage, so it outlives the
    // databases the tests create inside their bodies.
    data.console = &console;
    return data;
}

// A board in a scratch directory, the current directory while it lives.
struct board {
    // The order of the three members matters. They are built from top to bottom, so the directory
    // exists before `here` enters it and before the files are made in it. They are destroyed from
    // bottom to top, so `here` goes before the directory it stands in.
    scratch_dir dir;
    inside here{dir.path()};
    std::string database_path;

    board(int record_size, const std::vector<db::record>& records)
        : database_path(db::make_board(dir.path(), "FILES\\", "FILES", db::allfiles(record_size, records)))
    {
        // Throws away what an earlier row or test left on the shared console, so that a test's
        // first look at the output holds just its own bytes.
        printed();
    }
    // Reads the file anew at each call, so a copy taken before a step can be compared with a call
    // made after it.
    std::string database() const { return read_file(database_path); }
};

}  // namespace

// The first source byte is taken as a signed length, and the copy stops one short of the
// destination's size to leave room for the terminator. A length of 20 into 18 bytes therefore
// gives 17 characters, and 0x80, which is -128, gives the empty string.
TEST(pstr_to_cstr, copies_the_length_prefixed_text)
{
    struct row {
        const char* name;
        std::string source;
        std::size_t destination_size;
        std::string expected;
    };
    // `"\x11" "ABC..."` is split in two literals because a hex escape takes in as many hex digits
    // as follow; in one literal the A, B and further letters up to F would become part of the
    // number. The first row passes its size because the string would otherwise end at its leading
    // NUL.
    const row rows[] = {
        {"empty", std::string("\0ABC", 4), 18, ""},
        {"three", "\3ABCDE", 18, "ABC"},
        {"seventeen", "\x11" "ABCDEFGHIJKLMNOPQ", 18, "ABCDEFGHIJKLMNOPQ"},
        {"longer than the copy", "\x14" "ABCDEFGHIJKLMNOPQRST", 18, "ABCDEFGHIJKLMNOPQ"},
        {"127 into a field copy", "\x7F" + std::string(127, 'x'), 61, std::string(60, 'x')},
        {"128 counts as negative", "\x80" + std::string(127, 'x'), 61, ""},
        {"255 counts as negative", "\xFF" + std::string(127, 'x'), 61, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        char destination[100];
        // Fills the buffer with a character that no expected text contains, so that a byte written
        // past the terminator shows up in the loop at the end.
        std::memset(destination, '#', sizeof destination);
        const auto* source = reinterpret_cast<const unsigned char*>(r.source.data());
        EXPECT_EQ(filedb::pstr_to_cstr(destination, r.destination_size, source), destination);
        EXPECT_EQ(std::string(destination), r.expected);
        // Nothing past the terminator is touched.
        for (std::size_t i = r.expected.size() + 1; i < sizeof destination; ++i) ASSERT_EQ(destination[i], '#');
    }
}

// The size is a 16-bit number in bytes 12 and 13 of the header, low byte first. Those are the last
// two of its 14 bytes; the other tests count records from offset 14.
TEST(record_size, is_signed_little_endian)
{
    struct row {
        unsigned char low, high;
        int expected;
    };
    // 0x29 and 0x01 give 41 + 256 = 297. With the top bit of the high byte set the value is
    // negative: 0x8000 is -32768 and 0xFFFF is -1, which lets the range check on opening refuse
    // such sizes as too small.
    const row rows[] = {{0x29, 0x01, 297}, {0x87, 0x00, 135}, {0x00, 0x80, -32768}, {0xFF, 0xFF, -1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.expected);
        filedb::db_header header;
        header.bytes[12] = r.low;
        header.bytes[13] = r.high;
        EXPECT_EQ(filedb::record_size(header), r.expected);
    }
}

namespace {

// The one name rule's edge cases: a stored name (as the record holds it)
// against a key.  The search and the check under the lock both ask it.
struct name_row {
    // The stored record can carry two more values after name and description: a flag, where 0
    // means in use, and a length byte for the name that replaces the real one. `{"", "", 0, 200}`
    // is thus a record in use with no name text but a length byte of 200.
    const char* name;
    db::record stored;
    std::string key;
    bool matches;
};
// The odd pairs catch shortcuts in the case folding. `{` and `[` differ by just 0x20, as do `@`
// and the backquote, and 0xE1 and 0xC1, so masking that bit without first checking for a letter
// would make them equal. A length above 17 is a mismatch, not something to cut down, and a NUL
// ends either side early.
const name_row name_rows[] = {
    {"same", {"NAME.GIF", ""}, "NAME.GIF", true},
    {"stored mixed case", {"Name.Gif", ""}, "NAME.GIF", true},
    {"key lower case", {"NAME.GIF", ""}, "name.gif", true},
    {"both mixed case", {"nAmE.gIf", ""}, "NaMe.GiF", true},
    {"key a prefix", {"NAME.GIF", ""}, "NAME.GI", false},
    {"stored a prefix", {"NAME.GI", ""}, "NAME.GIF", false},
    {"key longer than the stored name", {"NAME.GIF", ""}, "NAME.GIFX", false},
    {"one character differs", {"NAME.GIF", ""}, "NAMF.GIF", false},
    {"brace is not bracket", {"A{.GIF", ""}, "A[.GIF", false},
    {"at sign is not backquote", {"A@.GIF", ""}, "A`.GIF", false},
    {"CP437 letters keep their case", {"\x81.GIF", ""}, "\x9A.GIF", false},
    {"CP437 letters match themselves", {"\x81.GIF", ""}, "\x81.gif", true},
    {"a byte above 127 is no letter, whatever its low bits", {"\xE1\xFA.GIF", ""}, "\xC1\xDA.GIF", false},
    {"the seventeenth character differs", {"ABCDEFGHIJKLM.GIF", ""}, "abcdefghijklm.gih", false},
    {"the ninth character differs in case only", {"abcdefghIjklm.gif", ""}, "ABCDEFGHiJKLM.GIF", true},
    {"seventeen characters", {"ABCDEFGHIJKLM.GIF", ""}, "abcdefghijklm.gif", true},
    {"eighteen never match", {"ABCDEFGHIJKLMN.GIF", ""}, "ABCDEFGHIJKLMN.GIF", false},
    {"a key of eighteen against seventeen stored", {"ABCDEFGHIJKLM.GIF", ""}, "ABCDEFGHIJKLM.GIFX", false},
    {"length byte 200 is no empty name", {"", "", 0, 200}, "", false},
    {"length byte 18 over a NUL is still too long", {std::string("AB\0", 3), "", 0, 18}, "AB", false},
    {"a NUL ends the stored name", {std::string("AB\0CD", 5), ""}, "AB", true},
    {"a NUL first is an empty name", {std::string("\0AB", 3), ""}, "", true},
    {"a NUL ends the key", {"AB", ""}, std::string("AB\0CD", 5), true},
    {"the name's length counts, not the bytes behind it", {"NAME.GIF", "", 0, 4}, "NAME", true},
    {"a length short of the name", {"NAME.GIF", "", 0, 4}, "NAME.GIF", false},
    {"empty and empty", {"", ""}, "", true},
    {"empty key, a stored name", {"A", ""}, "", false},
};

// Builds the record in the largest size, 297 bytes, at index 0, and copies it whole, so
// `name_matches` sees the same bytes that a search would read from a file.
filedb::file_record record_of(const db::record& stored)
{
    filedb::file_record record;
    std::string bytes = db::record_bytes(297, 0, stored);
    std::memcpy(record.bytes.data(), bytes.data(), bytes.size());
    return record;
}

}  // namespace

TEST(name_matches, ignores_only_the_case_of_a_to_z)
{
    for (const name_row& r : name_rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(filedb::name_matches(record_of(r.stored), r.key), r.matches);
    }
}

// Runs the table through `find_record` and `write_record` as well, so a change to the rule in one
// place and not in the others fails here.
TEST(name_matches, is_the_rule_of_the_search_and_of_the_check_under_the_lock)
{
    for (const name_row& r : name_rows) {
        SCOPED_TRACE(r.name);
        // Cuts the key at its first NUL. With no NUL `find` gives `npos` and the whole key stays;
        // the key `AB`, NUL, `CD` becomes `AB`.
        const std::string text = r.key.substr(0, r.key.find('\0'));
        {
            // The search finds the record exactly when the rule says so; a
            // key that is empty up to its end or a NUL is no name at all.
            board b(297, {r.stored, {"OTHER.GIF", ""}});
            filedb::database data = on_console();
            ASSERT_EQ(filedb::open_file_database(data), filedb::outcome::done);
            // The empty key is tested first because it wins over a match: the row with an empty
            // stored name and an empty key matches by the rule, yet the search answers
            // `empty_key`.
            EXPECT_EQ(filedb::find_record(data, r.key), text.empty()  ? filedb::outcome::empty_key
                                                        : r.matches ? filedb::outcome::done
                                                                    : filedb::outcome::not_found);
            // A search that finds nothing, or is given an empty key, closes the database; after a
            // hit it stays open for the write.
            EXPECT_EQ(data.handle.is_open(), r.matches && !text.empty());
            printed(data);
        }
        // The check under the lock, on a record found under the key's own
        // text and then renamed as the row's stored name by another node.
        if (text.empty() || text.size() > static_cast<std::size_t>(filedb::longest_name)) continue;
        // The record is stored under the key's own text, so the search is sure to find it, even in
        // the rows whose stored name does not match. Empty and overlong texts were skipped above
        // because no search could find them.
        board b(297, {{text, "old"}, {"OTHER.GIF", ""}});
        filedb::database data = on_console();
        ASSERT_EQ(filedb::open_file_database(data), filedb::outcome::done);
        ASSERT_EQ(filedb::find_record(data, r.key), filedb::outcome::done);
        const std::string renamed = db::record_bytes(297, 0, r.stored);
        // Overwrites the 66 bytes from offset 8 to 73 of the first record, which begin with the
        // name's length byte. The in-use flag before them and the description from 74 on stay as
        // they were, so the name alone decides the outcome.
        db::poke(b.database_path, 14 + 8, renamed.substr(8, 74 - 8));
        // The change does nothing, since this test asks just whether the check under the lock lets
        // the write through.
        EXPECT_EQ(filedb::write_record(data, [](filedb::file_record&) {}),
                  r.matches ? filedb::outcome::done : filedb::outcome::record_changed);
        printed(data);
    }
}

// Two fields are the same when their length bytes agree and so do the characters the length
// covers, at most 60. What lies behind is leftover data and must not count as a change.
TEST(same_description, compares_the_length_and_the_characters_it_counts)
{
    // Exactly 60 characters, 26 + 26 + 8, which fills the field behind its length byte.
    const std::string sixty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567";
    struct row {
        const char* name;
        std::string one, other;   // 61-byte fields
        bool same;
    };
    // Takes the field by value, so each row alters its own copy and `uploaded` stays whole for the
    // next one.
    auto with = [](std::string field, std::size_t at, char c) {
        field[at] = c;
        return field;
    };
    const std::string uploaded = db::field(14, "Uploaded today" + std::string(46, '#'));
    // Index 0 is the length byte, so with a length of 14 the last counted character is at index 14
    // and index 15 is the first that is ignored. A length of 200 is held to 60, so a change at
    // index 60 still counts.
    const row rows[] = {
        {"the same bytes", uploaded, uploaded, true},
        {"a character counted differs", uploaded, with(uploaded, 14, 'Y'), false},
        {"the first character differs", uploaded, with(uploaded, 1, 'u'), false},
        {"a byte past the length differs", uploaded, with(uploaded, 15, ' '), true},
        {"the length differs", uploaded, with(uploaded, 0, 13), false},
        {"both empty, other bytes behind", db::field(0, sixty), db::field(0, std::string(60, '\0')), true},
        {"60 counted", db::field(60, sixty), with(db::field(60, sixty), 60, '!'), false},
        {"a length above 60 counts the 60", db::field(200, sixty), with(db::field(200, sixty), 60, '!'), false},
        {"a length above 60, the same 60", db::field(200, sixty), db::field(200, sixty), true},
        {"erased and erased", std::string(61, '\0'), std::string(61, '\0'), true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        filedb::file_record one, other;
        std::memcpy(filedb::description(one), r.one.data(), 61);
        std::memcpy(filedb::description(other), r.other.data(), 61);
        EXPECT_EQ(filedb::same_description(one, other), r.same);
        // The answer must not depend on which record comes first, so the pair is also asked the
        // other way round.
        EXPECT_EQ(filedb::same_description(other, one), r.same);
    }
}

TEST(open_file_database, finds_the_database_through_makewild)
{
    board b(297, {{"A.GIF", "x"}});
    filedb::database data = on_console();
    ASSERT_EQ(filedb::open_file_database(data), filedb::outcome::done);
    // The path is the directory just as MAKEWILD.DAT gives it, backslash included, with the file
    // name put straight behind it. Messages quote it in this form although the file on disk is
    // FILES/ALLFILES.DAT.
    EXPECT_STREQ(data.path, "FILES\\ALLFILES.DAT");
    EXPECT_EQ(data.record_size, 297);
    EXPECT_EQ(printed(data), "");
}

TEST(open_file_database, refuses_what_it_cannot_use)
{
    // One way an open can go wrong, with the outcome and the exact bytes said for it.
    // `make_database` is separate from `database` so that a row can ask for no file at all.
    struct row {
        const char* name;
        std::string makewild;         // empty: no MAKEWILD.DAT
        bool make_database;
        std::string database;
        filedb::outcome expected;
        std::string message;
    };
    // 50 letters and a backslash make 51, the longest directory accepted. That row gets as far as
    // looking for the database and fails there; one more character makes 52 and is refused as
    // damage in MAKEWILD.DAT.
    std::string fifty_one(50, 'D');
    fifty_one += '\\';
    // A sound database with records of 150, put in place for the rows about MAKEWILD.DAT so that
    // the refusal can come from nothing else.
    const std::string good = db::allfiles(150, {{"A.GIF", ""}});
    // The sizes 134 and 298 lie just outside the permitted range of 135 to 297, and 135 just
    // inside it. 0xFFFF is shown as -1 in the message because the size is read as a signed number.
    // A database of 13 bytes is one short of its header.
    const row rows[] = {
        {"no MAKEWILD.DAT", "", false, "", filedb::outcome::makewild_missing,
         "\r\n\r\nCannot open MAKEWILD.DAT.\r\nRun from WC Home Node."},
        {"MAKEWILD.DAT of 95 bytes", db::makewild("FILES\\").substr(0, 95), true, good,
         filedb::outcome::makewild_damaged, "\r\n\r\nMAKEWILD.DAT is too short to name the database directory."},
        {"directory cut short", db::makewild("FILES\\").substr(0, 99), true, good,
         filedb::outcome::makewild_damaged, "\r\n\r\nMAKEWILD.DAT is too short to name the database directory."},
        {"directory of 52", db::makewild(fifty_one + "X"), true, good, filedb::outcome::makewild_damaged,
         "\r\n\r\nThe database directory in MAKEWILD.DAT is longer than 51 characters."},
        {"directory of 255", db::makewild(std::string(255, 'D')), true, good, filedb::outcome::makewild_damaged,
         "\r\n\r\nThe database directory in MAKEWILD.DAT is longer than 51 characters."},
        {"directory of 51, no database there", db::makewild(fifty_one), true, good,
         filedb::outcome::database_missing, "\a\r\n\r\n\rCannot open " + fifty_one + "ALLFILES.DAT -- check MakeWild!."},
        {"no ALLFILES.DAT", db::makewild("FILES\\"), false, "", filedb::outcome::database_missing,
         "\a\r\n\r\n\rCannot open FILES\\ALLFILES.DAT -- check MakeWild!."},
        {"no separator is added", db::makewild("FILES"), true, good, filedb::outcome::database_missing,
         "\a\r\n\r\n\rCannot open FILESALLFILES.DAT -- check MakeWild!."},
        {"database shorter than its header", db::makewild("FILES\\"), true, good.substr(0, 13),
         filedb::outcome::database_damaged, "\r\n\r\nFILES\\ALLFILES.DAT is shorter than its header."},
        {"record size 134", db::makewild("FILES\\"), true, db::header(134), filedb::outcome::database_damaged,
         "\r\n\r\nFILES\\ALLFILES.DAT has a record size of 134; it must be 135 to 297."},
        {"record size 298", db::makewild("FILES\\"), true, db::header(298), filedb::outcome::database_damaged,
         "\r\n\r\nFILES\\ALLFILES.DAT has a record size of 298; it must be 135 to 297."},
        {"record size 0xFFFF", db::makewild("FILES\\"), true, db::header(0xFFFF), filedb::outcome::database_damaged,
         "\r\n\r\nFILES\\ALLFILES.DAT has a record size of -1; it must be 135 to 297."},
        {"record size 135", db::makewild("FILES\\"), true, db::header(135), filedb::outcome::done, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh directory for each row, so no file of the row before can satisfy an open that
        // should fail.
        scratch_dir dir;
        inside here(dir.path());
        if (!r.makewild.empty()) write_file(dir / "MAKEWILD.DAT", r.makewild);
        ASSERT_EQ(::mkdir((dir / "FILES").c_str(), 0777), 0);
        if (r.make_database) write_file(dir / "FILES/ALLFILES.DAT", r.database);
        filedb::database data = on_console();
        EXPECT_EQ(filedb::open_file_database(data), r.expected);
        EXPECT_EQ(escaped(printed(data)), escaped(r.message));
        // Only a usable database stays open.
        EXPECT_EQ(data.handle.is_open(), r.expected == filedb::outcome::done);
        // An open, refused or not, must leave the database's bytes as they were.
        if (r.make_database) {
            EXPECT_EQ(read_file(dir / "FILES/ALLFILES.DAT"), r.database);
        }
    }
}

TEST(open_file_database, keeps_a_refusal_for_the_end_to_say_behind_the_message)
{
    // Both files the open needs: what the system said of each comes back
    // with the failure, and nothing is said before the run's end says it.
    for (const char* refused : {"MAKEWILD.DAT", "FILES/ALLFILES.DAT"}) {
        SCOPED_TRACE(refused);
        scratch_dir dir;
        inside here(dir.path());
        ASSERT_EQ(::mkdir((dir / "FILES").c_str(), 0777), 0);
        // For the database's turn MAKEWILD.DAT has to be good, or the open would stop at it and
        // never reach ALLFILES.DAT.
        if (std::string(refused) != "MAKEWILD.DAT") write_file(dir / "MAKEWILD.DAT", db::makewild("FILES\\"));
        // A directory under the file's name makes the open fail for a reason other than absence,
        // and does so whatever rights the test runs with.
        ASSERT_EQ(::mkdir((dir / refused).c_str(), 0777), 0);
        filedb::database data = on_console();
        EXPECT_NE(filedb::open_file_database(data), filedb::outcome::done);
        // The overload without the database is used on purpose: it does not say the failure, so an
        // empty answer proves that the open itself printed nothing.
        EXPECT_EQ(printed(), "");
        ASSERT_EQ(data.failed.met.lines().size(), 1u);
        EXPECT_NE(data.failed.met.lines()[0].find("could not be opened: it is a directory"), std::string::npos)
            << data.failed.met.lines()[0];
        EXPECT_NE(printed(data).find("Cannot open"), std::string::npos);
        // Said once.
        EXPECT_FALSE(data.failed);
        // Saying the failure also clears it, so a second call finds nothing more to print.
        EXPECT_EQ(printed(data), "");
    }
}

TEST(find_record, searches_backwards_from_the_last_record)
{
    // `examined` counts the records looked at, those not in use included, because the spinner
    // turns once for each of them.
    struct row {
        const char* name;
        std::vector<db::record> records;
        std::string key;
        int found;          // index of the record found, -1 for none
        int examined;       // spinner turns
        std::string name_copy;
    };
    // With four records and PIC.GIF at 1 and 2, the search looks at 3, then 2, and stops: found 2,
    // two turns. The flag counts as a whole number: 0x01000000 has a zero low byte and still means
    // not in use, so a test of the first byte alone would take that record.
    const row rows[] = {
        {"the last record", {{"A.GIF", ""}, {"B.GIF", ""}, {"C.GIF", ""}}, "C.GIF", 2, 1, "C.GIF"},
        {"the first record", {{"A.GIF", ""}, {"B.GIF", ""}, {"C.GIF", ""}}, "A.GIF", 0, 3, "A.GIF"},
        {"several matches: the one nearest the end",
         {{"A.GIF", ""}, {"PIC.GIF", "one"}, {"PIC.GIF", "two"}, {"B.GIF", ""}}, "PIC.GIF", 2, 2, "PIC.GIF"},
        {"a record not in use is passed over",
         {{"PIC.GIF", ""}, {"PIC.GIF", "", 1}, {"PIC.GIF", "", 0x01000000}, {"B.GIF", ""}}, "PIC.GIF", 0, 4,
         "PIC.GIF"},
        {"the stored spelling is copied", {{"Pic.Gif", ""}, {"B.GIF", ""}}, "PIC.GIF", 0, 2, "Pic.Gif"},
        {"case ignored on the key's side too", {{"PIC.GIF", ""}}, "pic.gif", 0, 1, "PIC.GIF"},
        {"not there: the spinner goes round",
         {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}, {"E", ""}, {"F", ""}}, "PIC.GIF", -1, 6, ""},
        {"only records not in use", {{"PIC.GIF", "", 0xFFFFFFFF}}, "PIC.GIF", -1, 1, ""},
        {"empty database", {}, "PIC.GIF", -1, 0, ""},
    };
    // The smallest and the largest record size that an open accepts.
    for (int record_size : {135, 297}) {
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + " in records of " + std::to_string(record_size));
            board b(record_size, r.records);
            std::string before = b.database();
            filedb::database data = on_console();
            ASSERT_EQ(filedb::open_file_database(data), filedb::outcome::done);
            filedb::outcome result = filedb::find_record(data, r.key);
            // The spinner's bytes are part of the expected output, so one record too many or too
            // few examined fails the row even when the right record is found.
            std::string expected_output = db::spinner_turns(r.examined);
            if (r.found >= 0) {
                ASSERT_EQ(result, filedb::outcome::done);
                expected_output += " ";
                // Records follow the 14-byte header without gaps: index 2 in records of 297 starts
                // at 14 + 594 = 608.
                EXPECT_EQ(data.record_position, 14 + r.found * record_size);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.record.bytes.data()), record_size),
                          db::record_in(before, record_size, r.found));
                EXPECT_EQ(std::string(data.name_copy), r.name_copy);
                EXPECT_TRUE(data.handle.is_open());
            } else {
                EXPECT_EQ(result, filedb::outcome::not_found);
                // The message takes the key as the caller gave it. There is no stored spelling to
                // show when nothing matched.
                expected_output += "\r\nERROR!...cannot locate " + r.key + " in database";
                EXPECT_FALSE(data.handle.is_open());
            }
            EXPECT_EQ(escaped(printed(data)), escaped(expected_output));
            // A search reads and does not write, whatever its result.
            EXPECT_EQ(b.database(), before);
        }
    }
}

TEST(find_record, crosses_blocks_of_a_large_database)
{
    // Several thousand records: more than one read of the search.
    std::vector<db::record> records(9000, db::record{"OTHER.GIF", ""});
    // Both ends, one record in the middle, and three neighbours around 3530. That record starts at
    // byte 14 + 3530 * 297 = 1,048,424 and ends beyond 1,048,576, so it lies across the first
    // mebibyte of the file.
    for (int index : {0, 1, 3529, 3530, 3531, 5000, 8999}) {
        SCOPED_TRACE(index);
        records[index].name = "PIC.GIF";
        board b(297, records);
        filedb::database data = on_console();
        ASSERT_EQ(filedb::open_file_database(data), filedb::outcome::done);
        ASSERT_EQ(filedb::find_record(data, "PIC.GIF"), filedb::outcome::done);
        EXPECT_EQ(data.record_position, 14 + static_cast<std::int64_t>(index) * 297);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.record.bytes.data()), 297),
                  db::record_in(b.database(), 297, index));
        // Index 8999 is the last record and costs one turn; index 0 costs all 9000. A block
        // skipped or read twice would change the count.
        EXPECT_EQ(printed(data), db::spinner_turns(9000 - index) + " ");
        // Puts the name back, so that the next round again has exactly one PIC.GIF.
        records[index].name = "OTHER.GIF";
    }
}

TEST(find_record, searches_a_database_the_system_holds_only_on_disk)
{
    // Over 16 MB, dropped from memory where the scratch directory is on a
    // disk: the search has the bytes below brought in while it compares.
    constexpr int count = 120000;
    // 120000 records of 297 bytes and the header make about 35.6 MB, well over the 16 MB this test
    // needs.
    std::vector<db::record> records(count, db::record{"OTHER.GIF", ""});
    records[0].name = "FIRST.GIF";
    records[count - 1].name = "LAST.GIF";
    board b(297, records);
    struct row {
        const char* key;
        int found;   // the record's index
    };
    // The two extremes: LAST.GIF is found after one record, while FIRST.GIF takes the search
    // through the whole file.
    for (const row& r : {row{"LAST.GIF", count - 1}, row{"FIRST.GIF", 0}}) {
        SCOPED_TRACE(r.key);
        int fd = ::open(b.database_path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Pages not yet written to the disk are not dropped by the advice below, so the data has
        // to be written out first. The advice on its own would leave much of a newly made file in
        // memory.
        ASSERT_EQ(::fdatasync(fd), 0);
        // A length of 0 means up to the end of the file.
        ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        ::close(fd);
        filedb::database data = on_console();
        ASSERT_EQ(filedb::open_file_database(data), filedb::outcome::done);
        ASSERT_EQ(filedb::find_record(data, r.key), filedb::outcome::done);
        EXPECT_EQ(data.record_position, 14 + std::int64_t{r.found} * 297);
        // Compared inside `EXPECT_TRUE` so that a mismatch is reported without printing the
        // operands; the spinner text compared next is made of up to 120000 turns.
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(data.record.bytes.data()), 297) ==
                    db::record_in(b.database(), 297, r.found));
        // Every record examined, each turn of the spinner in order.
        EXPECT_TRUE(printed(data) == db::spinner_turns(count - r.found) + " ");
    }
}

TEST(open_file_database, takes_a_part_of_a_record_at_the_end_for_an_append)
{
    // Another node appending a record writes it in pieces, and may take
    // its time: the database is opened at once whatever the piece, and the
    // piece is not touched.
    for (int size : {135, 297}) {
        const std::string whole = db::allfiles(size, {{"A.GIF", "a"}, {"PIC.GIF", "old"}});
        // The pieces end at telling places: after one byte, just before the name, just before the
        // description, halfway, and one byte short of a record. The last is a whole record and one
        // byte of another.
        for (int extra : {1, 8, 74, size / 2, size - 1, size + 1}) {
            SCOPED_TRACE("records of " + std::to_string(size) + " and " + std::to_string(extra) + " bytes more");
            board b(size, {});
            std::string database = whole;
            for (int i = 0; i < extra; ++i) database.push_back(static_cast<char>(db::pattern(9, i)));
            // Replaces the empty board's database with the two records and the piece before the
            // open, so the open itself meets the odd size.
            write_file(b.database_path, database);
            filedb::database data = on_console();
            EXPECT_EQ(filedb::open_file_database(data), filedb::outcome::done);
            EXPECT_TRUE(data.handle.is_open());
            EXPECT_EQ(escaped(printed(data)), "");
            EXPECT_EQ(b.database(), database);
        }
    }
}

TEST(find_record, searches_the_whole_records_while_another_node_appends)
{
    // Part of a record appended between the open and the search: the
    // records are counted from the header, so the search starts at the last
    // whole one.  The part looks like PIC.GIF's record in use, as a count
    // back from the end would take it.
    board b(200, {{"A.GIF", "a"}, {"PIC.GIF", "old"}, {"B.GIF", "b"}});
    filedb::database data = on_console();
    ASSERT_EQ(filedb::open_file_database(data), filedb::outcome::done);
    // 120 of 200 bytes, enough to hold the flag, the whole name and the start of the description.
    // Behind the header there are then 720 bytes: three whole records and a rest of 120 that must
    // not be searched.
    std::string database = b.database() + db::record_bytes(200, 3, {"PIC.GIF", "part"}).substr(0, 120);
    write_file(b.database_path, database);
    ASSERT_EQ(filedb::find_record(data, "PIC.GIF"), filedb::outcome::done);
    // Index 1, the older whole record. Two turns lead there: B.GIF at index 2, then PIC.GIF.
    EXPECT_EQ(data.record_position, 14 + 200);
    EXPECT_EQ(escaped(printed(data)), escaped(db::spinner_turns(2) + " "));
    EXPECT_EQ(b.database(), database);
}

namespace {

// Byte 0 of the field is the length, so byte 1 is the first character. `old` becomes `Zld` and the
// length stays 3.
void set_first_description_byte(filedb::file_record& record) { filedb::description(record)[1] = 'Z'; }

// The search that a write follows: the database opened and the record of
// `key` found; what the search printed is read away.
void search(filedb::database& data, std::string_view key)
{
    // A failed assertion in here returns from this helper alone. Callers wrap the call in
    // `ASSERT_NO_FATAL_FAILURE` so that their own test stops too.
    ASSERT_EQ(filedb::open_file_database(data), filedb::outcome::done);
    ASSERT_EQ(filedb::find_record(data, key), filedb::outcome::done);
    printed(data);
}

// Works on a copy of the bytes in memory and gives it back, whereas `db::poke` changes the file.
std::string poked(std::string bytes, std::int64_t offset, const std::string& with)
{
    // Takes out as many bytes as it puts in, so the size stays the same as long as the whole of
    // `with` fits before the end.
    bytes.replace(static_cast<std::size_t>(offset), with.size(), with);
    return bytes;
}

}  // namespace

// What another node did between the search and the write, and what the
// write then does: the change goes on the record as it stands now, or
// nothing is written and the reason is said.  The file searched keeps a
// second name, so its bytes are seen wherever its first name went.
TEST(write_record, after_what_another_node_did_since_the_search)
{
    const int size = 297;
    const std::string original = db::allfiles(size, {{"A.GIF", "a"}, {"PIC.GIF", "old"}, {"B.GIF", "b"}});
    // 14 + 297 = 311. Within the record the flag is at 0, the name's length byte at 8, the
    // description's length byte at 74 and its first character at 75.
    const std::int64_t pic = 14 + size;   // PIC.GIF's record
    // The change: the first character of PIC.GIF's description becomes Z.
    auto changed = [](const std::string& bytes) { return poked(bytes, pic + 75, "Z"); };
    const std::string record_changed = "\r\nERROR!...PIC.GIF changed in database; nothing written";
    const std::string replaced =
        "\r\nERROR!...FILES\\ALLFILES.DAT was replaced or removed since the search; nothing written to it";
    // Another node wrote a field we do not own, and the description.
    const std::string other_node = poked(poked(original, pic + 200, "OTHER NODE"), pic + 74, std::string("\x03NEW", 4));
    const std::string other_case = poked(original, pic + 8, "\x07pic.gif");
    // 150 bytes are about half a record, as an append under way would leave them.
    const std::string grown = original + std::string(150, 'x');
    using filedb::outcome;
    // The two results are kept apart because the name and the file can part: after a rename the
    // database's name leads to a new file, while the searched one lives on under its second name.
    struct row {
        const char* name;
        std::function<void(board&)> meanwhile;
        outcome expected;
        std::string message;
        std::optional<std::string> database_after;   // under the database's name; nothing: no file there
        std::string searched_after;                  // in the file searched
    };
    // Where both results are `changed(...)`, the other node wrote into the same file, and the
    // write must keep what it left there: PIC.GIF's new description `NEW` becomes `ZEW`. The
    // truncated file ends at byte 311, just where the record began, so the write finds nothing to
    // read back and must not make the file grow again.
    const row rows[] = {
        {"nothing", [](board&) {}, outcome::done, "", changed(original), changed(original)},
        {"another field and the description written",
         [&](board& b) { write_file(b.database_path, other_node); }, outcome::done, "", changed(other_node),
         changed(other_node)},
        {"the record taken out of use", [&](board& b) { db::poke(b.database_path, pic, std::string("\x01", 1)); },
         outcome::record_changed, record_changed, poked(original, pic, std::string("\x01", 1)),
         poked(original, pic, std::string("\x01", 1))},
        {"another name in the record", [&](board& b) { db::poke(b.database_path, pic + 8, "\x07OTH.GIF"); },
         outcome::record_changed, record_changed, poked(original, pic + 8, "\x07OTH.GIF"),
         poked(original, pic + 8, "\x07OTH.GIF")},
        {"the same name in another case", [&](board& b) { write_file(b.database_path, other_case); },
         outcome::done, "", changed(other_case), changed(other_case)},
        {"the database replaced by a rename", [&](board& b) { db::replace_by_rename(b.database_path, original); },
         outcome::database_replaced, replaced, original, original},
        {"the database removed", [](board& b) { ASSERT_EQ(::unlink(b.database_path.c_str()), 0); },
         outcome::database_replaced, replaced, std::nullopt, original},
        {"a part of a record appended at the end", [&](board& b) { write_file(b.database_path, grown); },
         outcome::done, "", changed(grown), changed(grown)},
        {"our record cut off the end", [&](board& b) { ASSERT_EQ(::truncate(b.database_path.c_str(), pic), 0); },
         outcome::read_failed, "\r\nERROR!...cannot read FILES\\ALLFILES.DAT", original.substr(0, pic),
         original.substr(0, pic)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        board b(size, {{"A.GIF", "a"}, {"PIC.GIF", "old"}, {"B.GIF", "b"}});
        // The expected bytes are built from `original`, so the board has to start out equal to it.
        ASSERT_EQ(b.database(), original);
        filedb::database data = on_console();
        ASSERT_NO_FATAL_FAILURE(search(data, "PIC.GIF"));
        // The link must be made before the other node acts. After a rename or a removal no name
        // would lead to the searched file any more.
        ASSERT_EQ(::link(b.database_path.c_str(), (b.dir / "searched.dat").c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(r.meanwhile(b));
        // Without a third argument the write insists on the name, the use flag and the file, but
        // not on the description; this is why the row with a new description succeeds.
        EXPECT_EQ(filedb::write_record(data, set_first_description_byte), r.expected);
        EXPECT_EQ(escaped(printed(data)), escaped(r.message));
        // Closing succeeds after a refused write as well, and comes before the files are read for
        // the comparison.
        EXPECT_EQ(filedb::close_file_database(data), outcome::done);
        if (r.database_after) {
            EXPECT_EQ(escaped(b.database()), escaped(*r.database_after));
        } else {
            EXPECT_FALSE(std::filesystem::exists(b.database_path));
        }
        EXPECT_EQ(escaped(read_file(b.dir / "searched.dat")), escaped(r.searched_after));
    }
}

TEST(write_record, writes_only_the_description_field)
{
    // A change that strays outside the field is not written: only the
    // field's 61 bytes go back.
    board b(297, {{"A.GIF", "a"}, {"PIC.GIF", "old"}, {"B.GIF", "b"}});
    filedb::database data = on_console();
    ASSERT_NO_FATAL_FAILURE(search(data, "PIC.GIF"));
    // The expected field is 61 times `D`, its length byte included: what the change leaves in the
    // field goes back as it is, while the rest of the record keeps its old bytes.
    std::string expected = db::with_field(b.database(), 297, 1, std::string(61, 'D'));
    auto straying = [](filedb::file_record& record) { std::memset(record.bytes.data(), 'D', record.bytes.size()); };
    ASSERT_EQ(filedb::write_record(data, straying), filedb::outcome::done);
    ASSERT_EQ(filedb::close_file_database(data), filedb::outcome::done);
    EXPECT_EQ(escaped(b.database()), escaped(expected));
}

TEST(write_record, writes_nothing_when_the_description_shown_changed)
{
    // 14 counted characters and 46 blanks fill the 60 places behind the length byte.
    const std::string field_shown = db::field(14, "Uploaded today" + std::string(46, ' '));
    struct row {
        const char* name;
        std::string field;   // what another node leaves in the field
        bool written;
    };
    std::string past_the_length = field_shown;
    // Index 40 lies behind the 14 counted characters, so this difference must not stop the write.
    // Index 14, used below for the other copy, is the last one counted.
    past_the_length[40] = '#';
    std::string one_character = field_shown;
    one_character[14] = 'Y';
    // `substr(1)` drops the old length byte, so the row on the length alone has the same 60
    // characters with a 13 in front of them.
    const row rows[] = {
        {"unchanged", field_shown, true},
        {"written again the same", field_shown, true},
        {"a byte past the length", past_the_length, true},
        {"another description", db::field(16, "Posted by node 2" + std::string(44, ' ')), false},
        {"one character", one_character, false},
        {"the length alone", db::field(13, field_shown.substr(1)), false},
        {"erased", std::string(61, '\0'), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        board b(200, {{"PIC.GIF", "x"}, {"B.GIF", "b"}});
        // The field goes in before the search, so it is the description the search reads and the
        // later check compares with.
        write_file(b.database_path, db::with_field(b.database(), 200, 0, field_shown));
        filedb::database data = on_console();
        // The key is in lower case and the stored name in upper case. The refusal message is then
        // seen to quote the key, not the stored spelling.
        ASSERT_NO_FATAL_FAILURE(search(data, "pic.gif"));
        db::poke(b.database_path, 14 + 74, r.field);
        // Taken after the other node's change, since a refused write must leave that change in
        // place.
        const std::string before = b.database();
        EXPECT_EQ(filedb::write_record(data, set_first_description_byte, filedb::require::same_name_and_description),
                  r.written ? filedb::outcome::done : filedb::outcome::description_changed);
        EXPECT_EQ(escaped(printed(data)),
                  escaped(r.written ? "" : "\r\nERROR!...the description of pic.gif changed in database; nothing written"));
        // A write that goes through changes one byte of the file: 14 + 75 = 89, the first
        // character of the first record's description.
        std::string after = before;
        if (r.written) after[14 + 75] = 'Z';
        EXPECT_EQ(escaped(b.database()), escaped(after));
    }
}

TEST(write_record, a_database_replaced_while_it_writes_is_no_success)
{
    // The rename lands between the check and the write: the write goes to
    // the old file, which no node reads any more, and that is said.
    board b(200, {{"PIC.GIF", "old"}, {"B.GIF", "b"}});
    const std::string database = b.database();
    filedb::database data = on_console();
    ASSERT_NO_FATAL_FAILURE(search(data, "PIC.GIF"));
    // `write_record` calls the change after its check under the lock, so doing the rename in here
    // puts it at exactly that moment. The check made before cannot see it; the outcome shows that
    // the file is looked at again afterwards.
    auto replacing = [&b, &database](filedb::file_record& record) {
        db::replace_by_rename(b.database_path, database);
        set_first_description_byte(record);
    };
    EXPECT_EQ(filedb::write_record(data, replacing), filedb::outcome::database_replaced);
    EXPECT_EQ(escaped(printed(data)),
              escaped("\r\nERROR!...FILES\\ALLFILES.DAT was replaced or removed since the search; nothing written to it"));
    // The file now under the database's name is the other node's copy, and the Z must not have
    // reached it.
    EXPECT_EQ(b.database(), database);
}
