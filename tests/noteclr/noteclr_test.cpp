// noteclr run as the operator runs it, on a board in a scratch directory:
// every outcome, every kind of answer, and what other nodes do while
// noteclr waits for the answer: write the same record, hold its lock,
// change its description, replace the database; and an erase that stops
// part way.
#include "at_question.h"
#include "database_builder.h"
#include "run.h"
#include "scratch.h"
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace test_support;
namespace db = database_builder;

namespace {

constexpr int size = 180;
const std::string sixty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567";

// In file order; the search meets them from the end.
const std::vector<db::record> records = {
    {"PIC.GIF", "An older upload"},          // 0
    {"PIC.GIF", "Uploaded today"},           // 1: found for PIC.GIF, 6 turns
    {"Name.Gif", "Mixed case"},              // 2: 5 turns
    {"PIC.GIF", "deleted", 1},               // 3: not in use
    {"EMPTY.ZIP", ""},                       // 4: 3 turns
    {"LONG.TXT", sixty, 0, -1, 100},         // 5: 2 turns, a length above 60
    {"HIGH.TXT", sixty, 0, -1, 200},         // 6: 1 turn, a length a signed reading takes for negative
};

std::string prompt(const std::string& name, const std::string& description)
{
    return "\r\n" + name + ": " + description + "\r\n\r\nErase Description (y/n)?";
}

std::string erased(const std::string& database, int index)
{
    return db::with_field(database, size, index, std::string(61, '\0'));
}

// noteclr run for `key` on a fresh board of the records above, answering
// `input` ("" is an input at its end at once).
enum class output_to { pipe, file, full_disk };
struct board_run {
    run_result result;
    std::string shown;      // what the file held, where standard output went to one
    std::string database;   // the database's bytes after the run
};
board_run run_on_board(const std::string& key, const std::string& input, output_to where)
{
    scratch_dir dir;
    std::string path = db::make_board(dir.path(), "FILES\\", "FILES", db::allfiles(size, records));
    run_options options;
    options.directory = dir.path();
    if (input.empty()) options.input_file = "/dev/null";
    options.input = input;
    if (where == output_to::file) options.output_file = dir / "out.txt";
    if (where == output_to::full_disk) options.output_file = "/dev/full";
    board_run ran;
    ran.result = run(NOTECLR_PROGRAM, {key}, options);
    if (where == output_to::file) ran.shown = read_file(dir / "out.txt");
    ran.database = read_file(path);
    return ran;
}

}  // namespace

TEST(noteclr, every_outcome)
{
    const std::string database = db::allfiles(size, records);
    struct row {
        const char* name;
        std::vector<std::string> arguments;
        bool has_makewild, has_database;
        std::string out;
        int status;
        std::string database_after;
        std::string err = "";     // DIR stands for the home-node directory
    };
    const row rows[] = {
        {"no argument", {}, true, true, "", 0, database},
        {"no argument, no board", {}, false, false, "", 0, ""},
        {"no MAKEWILD.DAT", {"PIC.GIF"}, false, true,
         "\r\n\r\nCannot open MAKEWILD.DAT.\r\nRun from WC Home Node.", 1, database},
        {"no ALLFILES.DAT", {"PIC.GIF"}, true, false,
         "\a\r\n\r\n\rCannot open FILES\\ALLFILES.DAT -- check MakeWild!.", 1, "",
         "FILES\\ALLFILES.DAT is DIR/FILES/ALLFILES.DAT, which does not exist\r\n"},
        {"no record of the name", {"other.gif"}, true, true,
         db::spinner_turns(7) + "\r\nERROR!...cannot locate OTHER.GIF in database", 1, database},
        {"a drive and directory are not taken off, and the name to give is said", {"d:\\gifs\\pic.gif"}, true, true,
         db::spinner_turns(7) + "\r\nERROR!...cannot locate D:\\GIFS\\PIC.GIF in database", 1, database,
         "the database stores file names without drive or directory: noteclr PIC.GIF\r\n"},
        // Where the backslashes stood the disk does not tell: no name is guessed.
        {"a drive alone", {"d:pic.gif"}, true, true,
         db::spinner_turns(7) + "\r\nERROR!...cannot locate D:PIC.GIF in database", 1, database,
         "\"D:PIC.GIF\" names nothing.  Typed with backslashes, a name needs quotes, \"D:\\PICS\\NAME.GIF\": the "
         "shell takes out the ones that are not quoted\r\n"},
        {"an option", {"-x"}, true, true, db::spinner_turns(7) + "\r\nERROR!...cannot locate -X in database", 1,
         database,
         "noteclr: unknown option -x (taken as a file's name); noteclr --help says how to run it\r\n"},
        {"an empty name is refused", {""}, true, true, "\r\nERROR!...no file name to locate in database", 1, database},
        {"erased: the record nearest the end", {"PIC.GIF"}, true, true,
         db::spinner_turns(6) + " " + prompt("PIC.GIF", "Uploaded today"), 0, erased(database, 1)},
        {"the stored spelling is shown", {"name.gif"}, true, true,
         db::spinner_turns(5) + " " + prompt("Name.Gif", "Mixed case"), 0, erased(database, 2)},
        {"any kind of file", {"EMPTY.ZIP"}, true, true, db::spinner_turns(3) + " " + prompt("EMPTY.ZIP", ""), 0,
         erased(database, 4)},
        {"a length above 60 shows the 60", {"LONG.TXT"}, true, true, db::spinner_turns(2) + " " + prompt("LONG.TXT", sixty),
         0, erased(database, 5)},
        {"a length of 200 shows the 60 too", {"HIGH.TXT"}, true, true,
         db::spinner_turns(1) + " " + prompt("HIGH.TXT", sixty), 0, erased(database, 6)},
        {"further arguments are ignored", {"PIC.GIF", "NAME.GIF"}, true, true,
         db::spinner_turns(6) + " " + prompt("PIC.GIF", "Uploaded today"), 0, erased(database, 1)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        std::filesystem::create_directories(dir / "FILES");
        if (r.has_makewild) write_file(dir / "MAKEWILD.DAT", db::makewild("FILES\\"));
        if (r.has_database) write_file(dir / "FILES/ALLFILES.DAT", database);
        run_options options;
        options.directory = dir.path();
        options.input = "y\r\n";
        run_result result = run(NOTECLR_PROGRAM, r.arguments, options);
        EXPECT_EQ(escaped(result.out), escaped(r.out));
        EXPECT_EQ(result.status, r.status);
        std::string err = r.err;
        if (std::size_t at = err.find("DIR"); at != std::string::npos)
            err.replace(at, 3, std::filesystem::canonical(dir.path()).string());
        EXPECT_EQ(escaped(result.err), escaped(err));
        if (r.has_database) {
            EXPECT_EQ(escaped(read_file(dir / "FILES/ALLFILES.DAT")), escaped(r.database_after));
        }
        EXPECT_EQ(list_dir(dir.path()), r.has_makewild ? "FILES MAKEWILD.DAT" : "FILES");
    }
}

TEST(noteclr, only_a_y_first_erases)
{
    const std::string database = db::allfiles(size, records);
    struct row {
        const char* name;
        std::string input;
        bool erases;
    };
    const row rows[] = {
        {"Y", "Y\n", true},         {"y", "y\n", true},     {"yes", "yes\r\n", true},
        {"y without Enter", "y", true},
        {"n", "n\n", false},        {"N", "N\n", false},    {"a space before y", " y\n", false},
        {"Enter alone", "\n", false}, {"CR LF alone", "\r\n", false}, {"end of input", "", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const board_run ran = run_on_board("pic.gif", r.input, output_to::pipe);
        EXPECT_EQ(ran.result.status, 0);
        // Nothing is printed after the answer.
        EXPECT_EQ(escaped(ran.result.out), escaped(db::spinner_turns(6) + " " + prompt("PIC.GIF", "Uploaded today")));
        EXPECT_EQ(escaped(ran.database), escaped(r.erases ? erased(database, 1) : database));
    }
}

// Standard output redirected: a file holds the spinner and the prompt; a
// prompt that cannot be shown erases nothing.
TEST(noteclr, standard_output_to_a_file_or_a_full_disk)
{
    const std::string database = db::allfiles(size, records);
    struct row {
        const char* name;
        const char* key;
        output_to where;
        int status;
        std::string shown;            // what the file holds
        std::string err;
        std::string database_after;
    };
    const row rows[] = {
        {"a file", "NAME.GIF", output_to::file, 0, db::spinner_turns(5) + " " + prompt("Name.Gif", "Mixed case"), "",
         erased(database, 2)},
        {"a full disk", "PIC.GIF", output_to::full_disk, 1, "", "\r\nnoteclr: cannot write standard output.\r\n", database},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const board_run ran = run_on_board(r.key, "y\n", r.where);
        EXPECT_EQ(ran.result.status, r.status);
        EXPECT_EQ(escaped(ran.result.err), escaped(r.err));
        EXPECT_EQ(escaped(ran.shown), escaped(r.shown));
        EXPECT_EQ(escaped(ran.database), escaped(r.database_after));
    }
}

TEST(noteclr, an_erase_cut_short_leaves_the_record_as_it_was)
{
    // A size limit (a quota, ulimit -f) that the description field of
    // PIC.GIF's record reaches: the erase stops part way, or at the field's
    // first byte is refused with SIGXFSZ.  Status 1, the record as it was.
    const std::string database = db::allfiles(size, records);
    const std::int64_t field = 14 + size + 74;
    for (std::int64_t limit : {field + 1, field + 60, field}) {
        SCOPED_TRACE("a limit of " + std::to_string(limit) + " bytes");
        scratch_dir dir;
        const std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
        run_options options;
        options.directory = dir.path();
        options.input = "y\n";
        options.in_child = file_size_limit(limit);
        run_result result = run(NOTECLR_PROGRAM, {"PIC.GIF"}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(escaped(result.out), escaped(db::spinner_turns(6) + " " + prompt("PIC.GIF", "Uploaded today") +
                                               "\r\nERROR!...cannot write FILES\\ALLFILES.DAT"));
        EXPECT_EQ(escaped(read_file(path)), escaped(database));
    }
}

namespace {

using namespace std::chrono_literals;

// noteclr held at its question while the test does what another node
// does meanwhile.
struct noteclr_at_question : at_question {
    noteclr_at_question(const std::string& directory, const std::string& key)
        : at_question(NOTECLR_PROGRAM, {key}, options_in(directory), "Erase Description (y/n)?")
    {
    }
    static run_options options_in(const std::string& directory)
    {
        run_options options;
        options.directory = directory;
        return options;
    }
};

const std::string asked = db::spinner_turns(6) + " " + prompt("PIC.GIF", "Uploaded today");
constexpr std::int64_t record_1 = 14 + size;   // PIC.GIF's record

}  // namespace

TEST(noteclr, waits_for_another_nodes_lock_on_the_record)
{
    const std::string database = db::allfiles(size, records);
    scratch_dir dir;
    std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);

    noteclr_at_question noteclr(dir.path(), "PIC.GIF");
    ASSERT_TRUE(noteclr.wait_for_question()) << escaped(noteclr.question_shown());

    // The other node holds the record while it updates it.
    db::held_lock other(path, record_1, size);
    noteclr.type("y\n");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(noteclr.finished());
    db::poke(path, record_1 + 140, "LOCKED WRITE");
    other.release();

    EXPECT_EQ(noteclr.end().status, 0);
    std::string expected = erased(database, 1);
    expected.replace(record_1 + 140, 12, "LOCKED WRITE");
    EXPECT_EQ(escaped(read_file(path)), escaped(expected));
}

TEST(noteclr, gives_up_on_a_lock_held_past_the_wait)
{
    // A node that hung holding the record: about ten seconds, then a
    // message, status 1 and nothing written.
    const std::string database = db::allfiles(size, records);
    scratch_dir dir;
    std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
    db::held_lock hung(path, record_1, size);

    noteclr_at_question noteclr(dir.path(), "PIC.GIF");
    ASSERT_TRUE(noteclr.wait_for_question()) << escaped(noteclr.question_shown());
    const auto answered = std::chrono::steady_clock::now();
    noteclr.type("y\n");
    run_result result = noteclr.end();
    const auto waited = std::chrono::steady_clock::now() - answered;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(escaped(result.out),
              escaped(asked + "\r\nERROR!...the record of PIC.GIF is locked by another node; nothing written"));
    EXPECT_GE(waited, 9500ms);
    EXPECT_LT(waited, 15s);
    EXPECT_EQ(read_file(path), database);
}

TEST(noteclr, what_another_node_does_while_it_waits)
{
    // While the question is on the screen another node changes the
    // database; then the operator answers yes.  Only the description shown
    // is erased, in the record found, in the file the board still names.
    const std::string database = db::allfiles(size, records);
    const std::string shown = database.substr(record_1 + 74, 61);
    std::string past_the_length = shown;
    past_the_length[30] = ' ';
    std::string one_letter = shown;
    one_letter[1] = 'u';
    auto poke = [](std::int64_t offset, std::string bytes) {
        return [offset, bytes](const std::string& path, const scratch_dir&) { db::poke(path, record_1 + offset, bytes); };
    };
    // The old database is kept under another name, to see that nothing
    // is written to the file noteclr still has open.
    auto replace_by = [](std::string bytes) {
        return [bytes](const std::string& path, const scratch_dir& dir) {
            ASSERT_EQ(::link(path.c_str(), (dir / "old.dat").c_str()), 0);
            db::replace_by_rename(path, bytes);
        };
    };
    const std::string identity = "PIC.GIF changed in database; nothing written";
    const std::string description = "the description of PIC.GIF changed in database; nothing written";
    const std::string replaced = "FILES\\ALLFILES.DAT was replaced or removed since the search; nothing written to it";
    struct row {
        const char* name;
        std::function<void(const std::string& path, const scratch_dir& dir)> meanwhile;
        std::string error;   // what noteclr ends with; none when it erases
    };
    const row rows[] = {
        {"writes the bytes behind the description field", poke(150, "NODE 2 WAS HERE"), ""},
        // The record's identity.
        {"deletes the record", poke(0, "\x01"), identity},
        {"puts another file in its place", poke(8, "\x07NEW.GIF"), identity},
        // The description shown: its length byte and the characters it counts.
        {"posts its description", poke(74, db::field(16, "Posted by node 2" + shown.substr(17))), description},
        {"changes one letter", poke(74, one_letter), description},
        {"changes the length alone", poke(74, db::field(13, shown.substr(1))), description},
        {"erases it", poke(74, std::string(61, '\0')), description},
        {"writes it again as it was", poke(74, shown), ""},
        {"changes a byte past the length", poke(74, past_the_length), ""},
        // The database itself, replaced by a maintenance tool's rename.
        {"replaces it by a copy of the same bytes", replace_by(database), replaced},
        {"replaces it by a database with a record more",
         replace_by(database + db::record_bytes(size, 7, {"NEW.GIF", "new"})), replaced},
        {"removes it",
         [](const std::string& path, const scratch_dir& dir) {
             ASSERT_EQ(::link(path.c_str(), (dir / "old.dat").c_str()), 0);
             ASSERT_EQ(::unlink(path.c_str()), 0);
         },
         replaced},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
        noteclr_at_question noteclr(dir.path(), "PIC.GIF");
        ASSERT_TRUE(noteclr.wait_for_question()) << escaped(noteclr.question_shown());
        r.meanwhile(path, dir);
        const bool still_there = file_exists(path);
        const std::string changed = still_there ? read_file(path) : "";
        noteclr.type("y\n");
        run_result result = noteclr.end();

        const bool erases = r.error.empty();
        EXPECT_EQ(result.status, erases ? 0 : 1);
        EXPECT_EQ(escaped(result.out), escaped(asked + (erases ? "" : "\r\nERROR!..." + r.error)));
        if (still_there) {
            EXPECT_EQ(escaped(read_file(path)), escaped(erases ? erased(changed, 1) : changed));
        } else {
            EXPECT_FALSE(file_exists(path));
        }
        if (file_exists(dir / "old.dat")) {
            EXPECT_EQ(read_file(dir / "old.dat"), database);
        }
    }
}

namespace {

// A file that nobody may write while one lives, root included (chattr +i);
// false from ok() where the file system has no such flag.
class immutable_file {
public:
    explicit immutable_file(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY))
    {
        int flags = 0;
        ok_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
              (flags |= FS_IMMUTABLE_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
    }
    ~immutable_file()
    {
        int flags = 0;
        if (ok_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    immutable_file(const immutable_file&) = delete;
    immutable_file& operator=(const immutable_file&) = delete;
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

}  // namespace

TEST(noteclr, a_database_it_may_not_write_is_shown_and_fails_only_on_a_yes)
{
    const std::string database = db::allfiles(size, records);
    struct row {
        const char* answer;
        std::string out_after_question;
        int status;
        bool hint;
    };
    const row rows[] = {
        {"n\r\n", "", 0, false},
        {"y\r\n", "\r\nERROR!...FILES\\ALLFILES.DAT may be read here, not written; nothing written", 1, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.answer);
        scratch_dir dir;
        std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
        immutable_file locked(path);
        if (!locked.ok()) GTEST_SKIP() << "no immutable files here";
        run_options options;
        options.directory = dir.path();
        options.input = r.answer;
        run_result result = run(NOTECLR_PROGRAM, {"PIC.GIF"}, options);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(escaped(result.out),
                  escaped(db::spinner_turns(6) + " " + prompt("PIC.GIF", "Uploaded today") + r.out_after_question));
        // Why the write was refused, with where the database is, only when
        // a write was asked for.
        EXPECT_EQ(escaped(result.err),
                  r.hint ? escaped("\"FILES\\ALLFILES.DAT\" is " + std::filesystem::canonical(path).string() +
                                   ", which could not be opened: permission denied\r\n")
                         : "");
        EXPECT_EQ(escaped(read_file(path)), escaped(database));
    }
}

TEST(noteclr, the_question_shows_the_whole_description_a_nul_included)
{
    // What a yes erases is all 32 characters, so all 32 are shown: the NUL
    // as its byte when redirected, as its blank glyph on a terminal.
    const std::string stored = std::string("Nice cat") + '\0' + " call 555-0100 for more";
    const std::string database = db::allfiles(size, {{"PIC.GIF", stored}});
    {
        scratch_dir dir;
        std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
        run_options options;
        options.directory = dir.path();
        options.input = "y\r\n";
        run_result result = run(NOTECLR_PROGRAM, {"PIC.GIF"}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(escaped(result.out), escaped(db::spinner_turns(1) + " " + prompt("PIC.GIF", stored)));
        EXPECT_EQ(escaped(read_file(path)), escaped(erased(database, 0)));
    }
    scratch_dir dir;
    std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
    terminal_session session(NOTECLR_PROGRAM, {"PIC.GIF"}, dir.path(), {{"LC_ALL", "C.UTF-8"}, {"TERM", "dumb"}});
    std::string shown = session.collect_through("(y/n)?");
    EXPECT_NE(shown.find("PIC.GIF: Nice cat  call 555-0100 for more\r\n"), std::string::npos) << escaped(shown);
    session.send("n\r");
    EXPECT_EQ(session.wait_for_exit(), std::optional<int>(0));
    EXPECT_EQ(escaped(read_file(path)), escaped(database));
}
