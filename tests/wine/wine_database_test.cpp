// notepost and noteclr under wine: the file database, posted to and
// cleared, alone and with another node at work on it.
#include "at_question.h"
#include "database_builder.h"
#include "run.h"
#include "scratch.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace test_support;
using namespace wine_suite;
namespace db = database_builder;
namespace fs = std::filesystem;

namespace {

// A home-node directory with MAKEWILD.DAT naming FILES\ and the database in it.
constexpr int record_size = 200;
const std::vector<db::record> records = {
    {"PIC.GIF", "An older upload"},   // a duplicate further from the end
    {"PIC.GIF", "Uploaded today"},    // the one found for PIC.GIF
    {"Name.Gif", "Mixed case"},
    {"PIC.GIF", "deleted", 1},        // not in use
    {"B.GIF", "b"},
};

// The defaults make a complete board on which a post succeeds. A row names just the part it
// spoils, as in board({.makewild = false}), so its result can be put down to that part.
struct board_parts {
    bool makewild = true;
    bool database = true;
    // The tag comes first and the description on the line after it. Since empty means no file, a
    // pixnote.sdi of zero bytes cannot be asked for here.
    std::string sdi = "640x480x256\r\nSunset";   // empty: no pixnote.sdi
    // From 0 to record_size. With 120, the file ends 120 bytes into a sixth record, after five
    // whole ones of 200.
    int partial_record = 0;                        // bytes of a record left at the end
};

fixture board(board_parts parts)
{
    // The parts are captured by value because the fixture runs after board() has returned, and may
    // run again for the second system's directory.
    return [parts](const std::string& root) {
        // Made even when the database is left out, so that the row without ALLFILES.DAT lacks the
        // file and not its directory.
        fs::create_directories(root + "/FILES");
        if (parts.makewild) write_file(root + "/MAKEWILD.DAT", db::makewild("FILES\\"));
        if (parts.database)
            write_file(root + "/FILES/ALLFILES.DAT",
                       db::allfiles(record_size, records) +
                           db::record_bytes(record_size, 9, {"NEW.GIF", "half"}).substr(0, parts.partial_record));
        if (!parts.sdi.empty()) write_file(root + "/pixnote.sdi", parts.sdi);
    };
}

}  // namespace

// ---------------------------------------------------------------- notepost

// Drive letter of this test: N.
TEST(wine, notepost_gives_the_same_bytes)
{
    fixture on_a_drive = [](const std::string& root) {
        fs::create_directories(root + "/home");
        fs::create_directories(root + "/board/files");
        write_file(root + "/home/MAKEWILD.DAT", db::makewild("N:\\FILES\\"));
        write_file(root + "/home/pixnote.sdi", "640x480x256\r\nSunset");
        write_file(root + "/board/files/allfiles.dat", db::allfiles(record_size, records));
    };
    check_rows({
        {"posted", board({}), {program::notepost, {"D:\\PICS\\PIC.GIF"}, 0}},
        {"lower-case argument", board({}), {program::notepost, {"d:\\pics\\pic.gif"}, 0}},
        {"no record", board({}), {program::notepost, {"D:\\PICS\\OTHER.GIF"}, 1}},
        {"the tag alone keeps the stored description", board({.sdi = "640x480x256\r\n"}),
         {program::notepost, {"PIC.GIF"}, 0}},
        {"no pixnote.sdi", board({.sdi = ""}), {program::notepost, {"D:\\PICS\\PIC.GIF"}, 1}},
        {"no MAKEWILD.DAT", board({.makewild = false}), {program::notepost, {"D:\\PICS\\PIC.GIF"}, 1}},
        {"no ALLFILES.DAT", board({.database = false}), {program::notepost, {"D:\\PICS\\PIC.GIF"}, 1}},
        {"part of a record at the end", board({.partial_record = 120}), {program::notepost, {"D:\\PICS\\PIC.GIF"}, 0}},
        {"the editor form", board({.sdi = "Skipped steps three and four"}),
         {program::notepost, {"D:\\PICS\\PIC.GIF"}, 1}},
        {"a long first line", board({.sdi = "Sunset over the bay at dusk with boats\r\n"}),
         {program::notepost, {"D:\\PICS\\PIC.GIF"}, 1}},
        {"an empty base name", board({}), {program::notepost, {"D:\\PICS\\X.GIF\\"}, 1}},
        {"no argument", board({}), {program::notepost, {}, 0}},
        {"no .GIF in the name", board({}), {program::notepost, {"D:\\PICS\\PIC.JPG"}, 0}},
        {"output to a file", board({}), {program::notepost, {"PIC.GIF"}, 0, "", "out.txt"}},
        {"output to a full disk", board({}), {program::notepost, {"PIC.GIF"}, 1, "", "/dev/full"}},
        {"the database on a drive, in lower case", on_a_drive,
         {program::notepost, {"N:\\PICS\\PIC.GIF"}, 0, "", "", "home"}, {{'N', "board"}}},
    });
}

// ---------------------------------------------------------------- noteclr

TEST(wine, noteclr_gives_the_same_bytes)
{
    // Status 0 covers y, n and no answer alike, so it cannot tell an erased description from a
    // kept one; that difference shows in the bytes compared. Unlike notepost, noteclr ends with 1
    // when given a drive and directory before the name.
    check_rows({
        {"answered y", board({}), {program::noteclr, {"PIC.GIF"}, 0, "y\r\n"}},
        {"answered n", board({}), {program::noteclr, {"PIC.GIF"}, 0, "n\r\n"}},
        {"no answer", board({}), {program::noteclr, {"PIC.GIF"}, 0, ""}},
        {"the stored spelling is shown", board({}), {program::noteclr, {"name.gif"}, 0, "Y\n"}},
        {"not found", board({}), {program::noteclr, {"other.gif"}, 1, "y\r\n"}},
        {"no argument", board({}), {program::noteclr, {}, 0, "y\r\n"}},
        {"no MAKEWILD.DAT", board({.makewild = false}), {program::noteclr, {"PIC.GIF"}, 1, "y\r\n"}},
        {"part of a record at the end", board({.partial_record = 120}), {program::noteclr, {"PIC.GIF"}, 0, "y\r\n"}},
        {"a drive and directory, and the name to give", board({}),
         {program::noteclr, {"D:\\PICS\\PIC.GIF"}, 1, "y\r\n"}},
        {"an empty name", board({}), {program::noteclr, {""}, 1, "y\r\n"}},
        {"the prompt to a full disk", board({}), {program::noteclr, {"PIC.GIF"}, 1, "y\r\n", "/dev/full"}},
    });
}

// ---------------------------------------------------------------- a live board

namespace {

// The first record starts at byte 14, so the second starts at 14 + 200 = 214 and runs through byte
// 413.
constexpr std::int64_t record_1 = 14 + record_size;   // PIC.GIF's record, "Uploaded today"
// 214 + 74 = 288, counted from the start of the file.
constexpr std::int64_t description_1 = record_1 + 74;

// Spelled exactly as board() writes it, since the test opens the file by its Linux path, where
// case counts.
std::string database_of(const std::string& board) { return board + "/FILES/ALLFILES.DAT"; }

}  // namespace

// A node that hung holding PIC.GIF's record: both programs wait about ten
// seconds on both systems, then say so, status 1, nothing written.  The
// lock is the Linux side's own on each board; wine's LockFileEx meets it.
TEST(wine, a_record_locked_past_the_wait_is_given_up_on_alike)
{
    for (const step& s : {step{program::notepost, {"D:\\PICS\\PIC.GIF"}, 1},
                          step{program::noteclr, {"PIC.GIF"}, 1, "y\r\n"}}) {
        // New boards for each program, so noteclr does not start from what the notepost runs left.
        twin_boards boards(board({}));
        // Declared after the boards, so both locks are released before the boards are destroyed.
        db::held_lock on_linux(database_of(boards.linux_board()), record_1, record_size);
        db::held_lock under_wine(database_of(boards.windows_board()), record_1, record_size);
        const auto started = std::chrono::steady_clock::now();
        boards.check(s);
        // Two waits of about ten seconds, one after the other, less a second of slack. If either
        // system gave up at once, the total would be near ten seconds and fail here.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(19000));
    }
}

// While noteclr's question is on the screen another node posts a new
// description, or a maintenance tool replaces ALLFILES.DAT by a rename:
// the answer y erases nothing on either system, with the same message.
TEST(wine, noteclr_erases_only_what_it_showed_alike)
{
    struct meanwhile {
        const char* name;
        std::function<void(const std::string& board)> other_node;
    };
    const meanwhile rows[] = {
        {"another node posts a description",
         [](const std::string& board) { db::poke(database_of(board), description_1 + 1, "Posted by node 2"); }},
        {"the database is replaced by a rename",
         [](const std::string& board) {
             // The same bytes go back under the name, so comparing contents would notice nothing:
             // only the file itself is a different one.
             db::replace_by_rename(database_of(board), read_file(database_of(board)));
         }},
    };
    start_wine_services();
    for (const meanwhile& r : rows) {
        SCOPED_TRACE(r.name);
        // Fresh directories for each row, because other_node changes the database.
        scratch_dir on_linux, under_wine;
        board({})(on_linux.path());
        board({})(under_wine.path());
        // Runs one system's noteclr up to its question, lets the other node act, then answers. The
        // order is the point of the test: a change made before the question could already be in
        // what noteclr showed.
        auto held = [&](const std::string& program, std::vector<std::string> arguments, const std::string& root,
                        std::map<std::string, std::string> environment) {
            run_options o;
            o.directory = root;
            o.environment = std::move(environment);
            o.timeout_seconds = 60;
            at_question noteclr(program, std::move(arguments), o, "Erase Description (y/n)?");
            // The lambda returns a value, so a fatal ASSERT cannot be used; a missed question is
            // recorded and the run still goes on to its end.
            EXPECT_TRUE(noteclr.wait_for_question());
            r.other_node(root);
            noteclr.type("y\r\n");
            return noteclr.end();
        };
        run_result linux_run = held(NOTECLR_PROGRAM, {"PIC.GIF"}, on_linux.path(), {});
        // WINEDEBUG=-all silences wine's own diagnostics, which would otherwise mix with the error
        // output compared below. The override turns off mscoree and mshtml, which these console
        // programs do not need.
        run_result wine_run = held(WINE_PROGRAM, {NOTECLR_EXE, "PIC.GIF"}, under_wine.path(),
                                   {{"WINEPREFIX", wine_prefix()}, {"WINEDEBUG", "-all"},
                                    {"WINEDLLOVERRIDES", "mscoree,mshtml="}});
        // Only the Linux run is held to a fixed status; wine is then held to the Linux result, so
        // both must end with 1.
        EXPECT_EQ(linux_run.status, 1) << escaped(linux_run.out);
        EXPECT_EQ(wine_run.status, linux_run.status);
        EXPECT_EQ(escaped(wine_run.out), escaped(linux_run.out));
        EXPECT_EQ(escaped(wine_run.err), escaped(linux_run.err));
        // Never run: it only tells tree() which program the directories belong to.
        const step shown{program::noteclr, {}, 1};
        EXPECT_EQ(differences(tree(on_linux.path(), shown), tree(under_wine.path(), shown)), "");
    }
}
