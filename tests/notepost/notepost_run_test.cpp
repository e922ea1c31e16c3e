// notepost run as the board's batch files run it, on a board in a scratch
// directory: every outcome with its output bytes, status and database, a
// write that stops part way, and what other nodes do while it runs: hold
// the record's lock, replace the database, append a record.
#include "database_builder.h"
#include "run.h"
#include "scratch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

using namespace test_support;
namespace db = database_builder;

namespace {

constexpr int size = 200;

// The records, in file order.  The search meets them from the end.
const std::vector<db::record> records = {
    {"PIC.GIF", "An older upload"},   // 0: a duplicate further from the end
    {"PIC.GIF", "Uploaded today"},    // 1: the one found for PIC.GIF
    {"A.GIF.BAK", "bak"},             // 2
    {"PIC.GIF", "deleted", 1},        // 3: not in use
    {"NAME.GIF", "name"},             // 4
    {"B.GIF", "b"},                   // 5
};

// The banner carries the build date, "Mmm dd yyyy": it is checked for its
// form and then taken as it is.
std::string banner_of(const std::string& out)
{
    const std::string start = "\r\nnotepost v1.0  Compiled ";
    if (out.compare(0, start.size(), start) != 0) return "(no banner)";
    std::string date = out.substr(start.size(), 11);
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (date.size() != 11) return "(bad date)";
    std::size_t month = months.find(date.substr(0, 3));
    auto digit = [&date](std::size_t at) { return std::isdigit(static_cast<unsigned char>(date[at])) != 0; };
    bool day = (date[4] == ' ' || digit(4)) && digit(5);
    if (month == std::string::npos || month % 3 != 0 || date[3] != ' ' || !day || date[6] != ' ' || !digit(7) ||
        !digit(8) || !digit(9) || !digit(10))
        return "(bad date)";
    return start + date;
}

std::string testing_line(const std::string& argument) { return "\r\n\r\nTesting " + argument + "\r\n"; }

}  // namespace

TEST(notepost, every_outcome)
{
    const std::string database = db::allfiles(size, records);
    const std::string posted_pic =
        db::with_field(database, size, 1, db::field(18, "640x480x256 Sunset" + std::string(42, ' ')));
    const std::string posted_bak =
        db::with_field(database, size, 2, db::field(18, "640x480x256 Sunset" + std::string(42, ' ')));
    const std::string sdi = "640x480x256\r\nSunset";

    struct row {
        const char* name;
        std::vector<std::string> arguments;
        bool has_sdi, has_makewild, has_database;
        bool banner;              // banner and Testing line before the rest
        std::string rest;         // what follows them
        int status;
        std::string database_after;
        std::string err = "";     // beside a found pixnote.sdi; DIR stands for the home-node directory
    };
    const row rows[] = {
        {"no argument", {}, true, true, true, false,
         "\r\nBad command.  Usage: notepost d:\\path\\gif_file.gif", 0, database},
        // Passed over with status 0, as a batch file expects; the operator is told why.
        {"no .GIF in the name", {"D:\\PICS\\PIC.JPG"}, true, true, true, false, "", 0, database,
         "notepost: \"D:\\PICS\\PIC.JPG\" has no .GIF in it, so nothing was done: notepost posts only a GIF's "
         "description\r\n"},
        {"no .GIF, no files at all", {"README"}, false, false, false, false, "", 0, "",
         "notepost: README has no .GIF in it, so nothing was done: notepost posts only a GIF's description; with it: "
         "notepost README.GIF\r\n"},
        {"a name without an extension gets the command with one", {"D:\\PICS\\SUNSET"}, true, true, true, false, "",
         0, database,
         "notepost: \"D:\\PICS\\SUNSET\" has no .GIF in it, so nothing was done: notepost posts only a GIF's "
         "description; with it: notepost \"D:\\PICS\\SUNSET.GIF\"\r\n"},
        {"an option", {"-h"}, true, true, true, false, "", 0, database,
         "notepost: unknown option -h (nothing done); notepost --help says how to run it\r\n"},
        {"a misspelt --help", {"--hlep"}, true, true, true, false, "", 0, database,
         "notepost: unknown option --hlep (nothing done); notepost --help says how to run it\r\n"},
        {"no pixnote.sdi", {"D:\\PICS\\PIC.GIF"}, false, false, false, true, "\r\nERROR.", 1, ""},
        {"no pixnote.sdi but a board", {"D:\\PICS\\PIC.GIF"}, false, true, true, true, "\r\nERROR.", 1, database},
        {"no MAKEWILD.DAT", {"D:\\PICS\\PIC.GIF"}, true, false, true, true,
         "\r\n\r\nCannot open MAKEWILD.DAT.\r\nRun from WC Home Node.", 1, database},
        {"no ALLFILES.DAT", {"D:\\PICS\\PIC.GIF"}, true, true, false, true,
         "\a\r\n\r\n\rCannot open FILES\\ALLFILES.DAT -- check MakeWild!.", 1, "",
         "FILES\\ALLFILES.DAT is DIR/FILES/ALLFILES.DAT, which does not exist\r\n"},
        {"no record of the name", {"D:\\PICS\\OTHER.GIF"}, true, true, true, true,
         db::spinner_turns(6) + "\r\nERROR!...cannot locate OTHER.GIF in database", 1, database},
        {"the name after a drive only is not taken apart", {"D:NAME.GIF"}, true, true, true, true,
         db::spinner_turns(6) + "\r\nERROR!...cannot locate D:NAME.GIF in database", 1, database,
         "\"D:NAME.GIF\" names nothing.  Typed with backslashes, a name needs quotes, \"D:\\PICS\\NAME.GIF\":"
         " the shell takes out the ones that are not quoted\r\n"},
        {"posted", {"D:\\PICS\\PIC.GIF"}, true, true, true, true,
         db::spinner_turns(5) + " \r\nPutting description in PIC.GIF.", 0, posted_pic},
        {"lower case argument", {"d:\\pics\\pic.gif"}, true, true, true, true,
         db::spinner_turns(5) + " \r\nPutting description in PIC.GIF.", 0, posted_pic},
        {"no directory", {"PIC.GIF"}, true, true, true, true,
         db::spinner_turns(5) + " \r\nPutting description in PIC.GIF.", 0, posted_pic},
        {".GIF in the middle", {"D:\\PICS\\A.GIF.BAK"}, true, true, true, true,
         db::spinner_turns(4) + " \r\nPutting description in A.GIF.BAK.", 0, posted_bak},
        {"further arguments are ignored", {"PIC.GIF", "B.GIF"}, true, true, true, true,
         db::spinner_turns(5) + " \r\nPutting description in PIC.GIF.", 0, posted_pic},
        {"an argument of 80 characters", {"D:\\" + std::string(69, 'P') + "\\PIC.GIF"}, true, true, true, true,
         "\r\nERROR!...the path is longer than 79 characters.", 1, database},
        {"a base name of 14 characters", {"D:\\PICS\\ABCDEFGHIJ.GIF"}, true, true, true, true,
         "\r\nERROR!...the file name is longer than 13 characters.", 1, database},
        // However long, a path the shell took the backslashes out of gets the hint.
        {"a long name without its backslashes", {"D:PICSABCDEFGHIJ.GIF"}, true, true, true, true,
         "\r\nERROR!...the file name is longer than 13 characters.", 1, database,
         "\"D:PICSABCDEFGHIJ.GIF\" names nothing.  Typed with backslashes, a name needs quotes, "
         "\"D:\\PICS\\NAME.GIF\": the shell takes out the ones that are not quoted\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        std::filesystem::create_directories(dir / "FILES");
        if (r.has_sdi) write_file(dir / "pixnote.sdi", sdi);
        if (r.has_makewild) write_file(dir / "MAKEWILD.DAT", db::makewild("FILES\\"));
        if (r.has_database) write_file(dir / "FILES/ALLFILES.DAT", database);
        run_options options;
        options.directory = dir.path();
        run_result result = run(NOTEPOST_PROGRAM, r.arguments, options);

        std::string expected = r.rest;
        if (r.banner) {
            std::string argument = r.arguments[0];
            for (char& c : argument) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            expected = banner_of(result.out) + testing_line(argument) + r.rest;
        }
        EXPECT_EQ(escaped(result.out), escaped(expected));
        EXPECT_EQ(result.status, r.status);
        // A missing pixnote.sdi is told on standard error, with where it was looked for.
        std::string hint = "pixnote.sdi is missing: it is read from the current directory, " +
                           std::filesystem::canonical(dir.path()).string() + "\r\n";
        std::string err = r.err;
        if (std::size_t at = err.find("DIR"); at != std::string::npos)
            err.replace(at, 3, std::filesystem::canonical(dir.path()).string());
        EXPECT_EQ(escaped(result.err), escaped(!r.has_sdi && r.banner ? hint : err));
        if (r.has_database) {
            EXPECT_EQ(escaped(read_file(dir / "FILES/ALLFILES.DAT")), escaped(r.database_after));
        }
        // Nothing is made: the home directory holds what the row put there.
        std::string names = r.has_makewild ? "FILES MAKEWILD.DAT" : "FILES";
        if (r.has_sdi) names += " pixnote.sdi";
        EXPECT_EQ(list_dir(dir.path()), names);
        if (r.has_makewild) {
            EXPECT_EQ(read_file(dir / "MAKEWILD.DAT"), db::makewild("FILES\\"));
        }
        if (r.has_sdi) {
            EXPECT_EQ(read_file(dir / "pixnote.sdi"), sdi);
        }
    }
}

TEST(notepost, keeps_the_stored_description_when_the_file_has_none)
{
    // pixnote -v of a GIF without a comment: the tag line alone.
    scratch_dir dir;
    const std::string database = db::allfiles(297, records);
    std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
    write_file(dir / "pixnote.sdi", "640x480x256\r\n");
    run_options options;
    options.directory = dir.path();
    run_result result = run(NOTEPOST_PROGRAM, {"PIC.GIF"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(escaped(read_file(path)),
              escaped(db::with_field(database, 297, 1,
                                     db::field(60, "Uploaded today" + std::string(35, ' ') + "640x480x256"))));
}

TEST(notepost, finds_the_database_on_a_mapped_drive_whatever_its_case)
{
    scratch_dir dir;
    std::filesystem::create_directories(dir / "home");
    const std::string database = db::allfiles(size, records);
    // Stored as D:\FILES\, on disk in lower case under the drive's directory.
    db::make_board(dir / "home", "D:\\FILES\\", "", "");
    std::filesystem::remove(dir / "home/ALLFILES.DAT");
    std::filesystem::create_directories(dir / "board/files");
    write_file(dir / "board/files/allfiles.dat", database);
    write_file(dir / "home/pixnote.sdi", "640x480x256\r\nSunset");
    run_options options;
    options.directory = dir / "home";
    options.environment["DOSDRIVE_D"] = dir / "board";
    run_result result = run(NOTEPOST_PROGRAM, {"D:\\PICS\\PIC.GIF"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(escaped(read_file(dir / "board/files/allfiles.dat")),
              escaped(db::with_field(database, size, 1,
                                     db::field(18, "640x480x256 Sunset" + std::string(42, ' ')))));
    EXPECT_EQ(list_dir(dir / "board/files"), "allfiles.dat");

    // Without the mapping the drive names nothing.
    options.unset.push_back("DOSDRIVE_D");
    options.environment.clear();
    result = run(NOTEPOST_PROGRAM, {"D:\\PICS\\PIC.GIF"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("\a\r\n\r\n\rCannot open D:\\FILES\\ALLFILES.DAT -- check MakeWild!."),
              std::string::npos)
        << escaped(result.out);
}

// Standard output redirected: a file holds what the screen would have
// shown; a full disk is no success, and as status 1 means nothing was
// written, the output is checked before the record is.
TEST(notepost, standard_output_to_a_file_or_a_full_disk)
{
    const std::string database = db::allfiles(size, records);
    const std::string posted =
        db::with_field(database, size, 1, db::field(18, "640x480x256 Sunset" + std::string(42, ' ')));
    const std::string cannot_write = "\r\nnotepost: cannot write standard output.\r\n";
    struct row {
        const char* name;
        std::vector<std::string> arguments;
        bool full;                    // /dev/full instead of a file
        int status;
        std::string shown;            // what the file holds behind the banner
        std::string err;
        std::string database_after;
    };
    const row rows[] = {
        {"a file", {"PIC.GIF"}, false, 0,
         testing_line("PIC.GIF") + db::spinner_turns(5) + " \r\nPutting description in PIC.GIF.", "", posted},
        {"a full disk, no argument", {}, true, 1, "", cannot_write, database},
        {"a full disk, the record found", {"PIC.GIF"}, true, 1, "", cannot_write, database},
        {"a full disk, no record of the name", {"OTHER.GIF"}, true, 1, "", cannot_write, database},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
        write_file(dir / "pixnote.sdi", "640x480x256\r\nSunset");
        run_options options;
        options.directory = dir.path();
        options.output_file = r.full ? "/dev/full" : dir / "out.txt";
        run_result result = run(NOTEPOST_PROGRAM, r.arguments, options);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(escaped(result.err), escaped(r.err));
        if (!r.full) {
            std::string out = read_file(dir / "out.txt");
            EXPECT_EQ(escaped(out), escaped(banner_of(out) + r.shown));
        }
        EXPECT_EQ(escaped(read_file(path)), escaped(r.database_after));
    }
}

TEST(notepost, posts_only_the_extract_form)
{
    // The first line must be a dimensions tag as pixnote -v writes it;
    // anything else is what the road's fourth step did not write.
    const std::string database = db::allfiles(size, records);
    struct row {
        const char* name;
        std::string sdi;
        std::string field;   // posted, or empty: refused
    };
    const row rows[] = {
        {"the editor form", "Skipped steps three and four", ""},
        {"a long first line", "Sunset over the bay at dusk with boats\r\n", ""},
        {"an empty file", "", ""},
        {"a tag line ending in a bare line feed", "640x480x256\nSunset", ""},
        {"a leading zero", "0640x480x256\r\nSunset", ""},
        {"a colour count that is no power of two", "640x480x255\r\nSunset", ""},
        {"a colour count above 256", "640x480x512\r\nSunset", ""},
        {"a width above 16 bits", "65536x1x2\r\nSunset", ""},
        {"a space in the tag", "640 x480x256\r\nSunset", ""},
        {"two parts only", "640x480\r\nSunset", ""},
        // The stored "Uploaded today" is longer: its last two characters stay.
        {"the shortest tag", "0x0x2\r\nSunset", db::field(12, "0x0x2 Sunsetay" + std::string(46, ' '))},
        {"the longest tag", "65535x65535x256\r\nSunset",
         db::field(22, "65535x65535x256 Sunset" + std::string(38, ' '))},
        {"the tag line alone, no line end", "640x480x2",
         db::field(60, "Uploaded today" + std::string(37, ' ') + "640x480x2")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
        write_file(dir / "pixnote.sdi", r.sdi);
        run_options options;
        options.directory = dir.path();
        run_result result = run(NOTEPOST_PROGRAM, {"D:\\PICS\\PIC.GIF"}, options);
        const std::string before = banner_of(result.out) + testing_line("D:\\PICS\\PIC.GIF");
        if (r.field.empty()) {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(escaped(result.out), escaped(before + "\r\nERROR!...pixnote.sdi holds no dimensions tag line."));
            // The command is quoted, so that it can be pasted.
            EXPECT_EQ(result.err, "run pixnote -v \"D:\\PICS\\PIC.GIF\" > pixnote.sdi first: it writes the tag line "
                                  "and the description\r\n");
            EXPECT_EQ(escaped(read_file(path)), escaped(database));
        } else {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(escaped(result.out),
                      escaped(before + db::spinner_turns(5) + " \r\nPutting description in PIC.GIF."));
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(escaped(read_file(path)), escaped(db::with_field(database, size, 1, r.field)));
        }
        EXPECT_EQ(read_file(dir / "pixnote.sdi"), r.sdi);
    }
}

TEST(notepost, waits_for_a_lease_on_the_database_to_be_given_up)
{
    // A file server holds a lease (an oplock) on ALLFILES.DAT for a node on
    // another machine: the open asks for it back and waits, as for a lock.
    scratch_dir dir;
    const std::string database = db::allfiles(size, records);
    std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
    write_file(dir / "pixnote.sdi", "640x480x256\r\nSunset");
    // The holder is told by a signal that its lease is wanted.
    ::signal(SIGIO, SIG_IGN);
    int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    if (::fcntl(holder, F_SETLEASE, F_RDLCK) != 0) {
        ::close(holder);
        GTEST_SKIP() << "this file system takes no leases";
    }
    std::thread giving_up([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::fcntl(holder, F_SETLEASE, F_UNLCK);
    });
    run_options options;
    options.directory = dir.path();
    const auto started = std::chrono::steady_clock::now();
    run_result result = run(NOTEPOST_PROGRAM, {"PIC.GIF"}, options);
    const auto waited = std::chrono::steady_clock::now() - started;
    giving_up.join();
    ::close(holder);
    EXPECT_EQ(result.status, 0) << escaped(result.out) << escaped(result.err);
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_EQ(escaped(read_file(path)),
              escaped(db::with_field(database, size, 1, db::field(18, "640x480x256 Sunset" + std::string(42, ' ')))));
}

namespace {

using namespace std::chrono_literals;

// PIC.GIF's record, the one posted.
constexpr std::int64_t record_1 = 14 + size;

// Waits until some process opens the file (10 s at most): inotify sees the
// open as it happens, whatever the process writes or buffers.
class open_watch {
public:
    explicit open_watch(const std::string& path)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), watch_(::inotify_add_watch(fd_, path.c_str(), IN_OPEN))
    {
    }
    ~open_watch() { ::close(fd_); }
    open_watch(const open_watch&) = delete;
    open_watch& operator=(const open_watch&) = delete;

    bool wait()
    {
        if (watch_ < 0) return false;
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, 10000) == 1;
    }

private:
    int fd_;
    int watch_;
};

}  // namespace

TEST(notepost, writes_nothing_to_a_database_replaced_while_it_waits_for_the_lock)
{
    // Another node holds PIC.GIF's record; while notepost waits for it, a
    // maintenance tool replaces ALLFILES.DAT by a rename.  The old file,
    // which notepost has open, is no longer the board's.
    const std::string database = db::allfiles(size, records);
    struct row {
        const char* name;
        std::string bytes;   // the new file
    };
    const row rows[] = {
        {"by a copy of the same bytes", database},
        {"by a database with a record more", database + db::record_bytes(size, 6, {"NEW.GIF", "new"})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        const std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
        write_file(dir / "pixnote.sdi", "640x480x256\r\nSunset");
        ASSERT_EQ(::link(path.c_str(), (dir / "old.dat").c_str()), 0);
        auto other = std::make_unique<db::held_lock>(path, record_1, size);
        open_watch opened(path);

        run_options options;
        options.directory = dir.path();
        run_result result;
        std::atomic<bool> finished{false};
        std::thread notepost([&] {
            result = run(NOTEPOST_PROGRAM, {"D:\\PICS\\PIC.GIF"}, options);
            finished = true;
        });
        EXPECT_TRUE(opened.wait());
        // Searched within a few milliseconds, then held at the lock.
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(finished);
        db::replace_by_rename(path, r.bytes);
        other.reset();
        notepost.join();

        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(escaped(result.out),
                  escaped(banner_of(result.out) + testing_line("D:\\PICS\\PIC.GIF") + db::spinner_turns(5) +
                          " \r\nPutting description in PIC.GIF.\r\nERROR!...FILES\\ALLFILES.DAT was replaced or "
                          "removed since the search; nothing written to it"));
        EXPECT_EQ(read_file(dir / "old.dat"), database);
        EXPECT_EQ(read_file(path), r.bytes);
    }
}

TEST(notepost, gives_up_on_a_lock_held_past_the_wait)
{
    // A node that hung holding the record: about ten seconds, then a
    // message, status 1 and nothing written.
    const std::string database = db::allfiles(size, records);
    scratch_dir dir;
    const std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
    write_file(dir / "pixnote.sdi", "640x480x256\r\nSunset");
    db::held_lock hung(path, record_1, size);

    run_options options;
    options.directory = dir.path();
    const auto started = std::chrono::steady_clock::now();
    run_result result = run(NOTEPOST_PROGRAM, {"D:\\PICS\\PIC.GIF"}, options);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(escaped(result.out),
              escaped(banner_of(result.out) + testing_line("D:\\PICS\\PIC.GIF") + db::spinner_turns(5) +
                      " \r\nPutting description in PIC.GIF.\r\nERROR!...the record of PIC.GIF is locked by another "
                      "node; nothing written"));
    EXPECT_GE(took, 9500ms);
    EXPECT_LT(took, 15s);
    EXPECT_EQ(read_file(path), database);
}

TEST(notepost, a_write_cut_short_leaves_the_record_as_it_was)
{
    // A size limit that the description field reaches: the write stops
    // part way, or (at the field's first byte) is refused with SIGXFSZ.
    // Either way the run ends with status 1 and the record as it was.
    const std::string database = db::allfiles(size, records);
    const std::int64_t field = record_1 + 74;
    for (std::int64_t limit : {field + 1, field + 60, field}) {
        SCOPED_TRACE("a limit of " + std::to_string(limit) + " bytes");
        scratch_dir dir;
        const std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
        write_file(dir / "pixnote.sdi", "640x480x256\r\nSunset");
        run_options options;
        options.directory = dir.path();
        options.in_child = file_size_limit(limit);
        run_result result = run(NOTEPOST_PROGRAM, {"D:\\PICS\\PIC.GIF"}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(escaped(result.out),
                  escaped(banner_of(result.out) + testing_line("D:\\PICS\\PIC.GIF") + db::spinner_turns(5) +
                          " \r\nPutting description in PIC.GIF.\r\nERROR!...cannot write FILES\\ALLFILES.DAT"));
        EXPECT_EQ(escaped(read_file(path)), escaped(database));
    }
}

TEST(notepost, posts_at_once_beside_another_nodes_append_in_progress)
{
    // Another node appends a record a few bytes at a time: its part at the
    // end is not waited for, not called damage and not written.
    const std::string database = db::allfiles(size, records);
    const std::string posted =
        db::with_field(database, size, 1, db::field(18, "640x480x256 Sunset" + std::string(42, ' ')));
    const std::string appending = db::record_bytes(size, 6, {"NEW.GIF", "new"});
    for (std::size_t part : {std::size_t{10}, std::size_t{size - 1}}) {
        SCOPED_TRACE(std::to_string(part) + " bytes of a record");
        scratch_dir dir;
        const std::string tail = appending.substr(0, part);
        const std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database + tail);
        write_file(dir / "pixnote.sdi", "640x480x256\r\nSunset");
        run_options options;
        options.directory = dir.path();
        const auto started = std::chrono::steady_clock::now();
        run_result result = run(NOTEPOST_PROGRAM, {"D:\\PICS\\PIC.GIF"}, options);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(escaped(result.out), escaped(banner_of(result.out) + testing_line("D:\\PICS\\PIC.GIF") +
                                               db::spinner_turns(5) + " \r\nPutting description in PIC.GIF."));
        EXPECT_EQ(escaped(read_file(path)), escaped(posted + tail));
    }
}
