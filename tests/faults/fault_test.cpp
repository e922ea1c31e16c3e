// Whole runs of the programs with one operation failing: the first write,
// the second, ... every one in turn, then every read, fsync, close, rename
// and open, and a read-only directory.  Whatever fails, the picture and the
// database are as they were, or the run succeeded as it does unfaulted.
#include "database_builder.h"
#include "gif_writer.h"
#include "run.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

using namespace test_support;

namespace {

using file_set = std::map<std::string, std::string>;   // name -> bytes

// Every regular file in the directory tree, by relative path.
file_set snapshot(const std::string& root, const std::string& prefix = "")
{
    file_set files;
    std::string here = prefix.empty() ? root : root + "/" + prefix;
    for (const std::string& name : names_in(here)) {
        std::string relative = prefix.empty() ? name : prefix + "/" + name;
        struct stat info;
        ::lstat((root + "/" + relative).c_str(), &info);
        if (S_ISDIR(info.st_mode)) {
            file_set inner = snapshot(root, relative);
            files.insert(inner.begin(), inner.end());
        } else {
            files[relative] = read_file(root + "/" + relative);
        }
    }
    return files;
}

std::string differences(const file_set& want, const file_set& got)
{
    std::string out;
    for (auto& [name, bytes] : want) {
        auto found = got.find(name);
        if (found == got.end()) out += " missing " + name + ";";
        else if (found->second != bytes) out += " changed " + name + ";";
    }
    for (auto& [name, bytes] : got)
        if (!want.count(name)) out += " left behind " + name + ";";
    return out;
}

struct scenario {
    const char* name;
    std::function<void(const std::string& home)> setup;
    std::string program;
    std::vector<std::string> arguments;
    std::string input;
    // The database is written by one write of one record: a fault after
    // it (closing the file) may leave the finished record, never a part.
    bool may_have_finished = false;
};

std::string picture()
{
    // Big enough that the streams write it in several pieces.
    return gif_writer().header("87a", 320, 240, 0xF7).comment("old note").graphic_control().image(320, 240)
        .comment("between").image(320, 240, 0x81, 1).trailer();
}

void picture_board(const std::string& home)
{
    ::mkdir((home + "/pics").c_str(), 0755);
    write_file(home + "/pics/pic.gif", picture());
    write_file(home + "/note.txt", "A sunset over the bay");
}

void database_board(const std::string& home)
{
    std::vector<database_builder::record> records;
    for (int i = 0; i < 40; ++i)
        records.push_back({"FILE" + std::to_string(i) + ".ZIP", "Some file " + std::to_string(i)});
    records.push_back({"PIC.GIF", "Uploaded today"});
    records.push_back({"LAST.ZIP", "The last one"});
    database_builder::make_board(home, "FILES\\", "FILES", database_builder::allfiles(297, records));
    write_file(home + "/pixnote.sdi", "640x480x256\r\nSunset over the bay");
}

const scenario scenarios[] = {
    {"pixnote_add", picture_board, PIXNOTE_PROGRAM, {"-a", "PICS\\PIC.GIF", "NOTE.TXT"}, ""},
    {"pixnote_delete", picture_board, PIXNOTE_PROGRAM, {"-d", "PICS\\PIC"}, ""},
    {"pixnote_add_delete", picture_board, PIXNOTE_PROGRAM, {"-adv", "pics/pic.gif", "note.txt"}, ""},
    {"jotter", picture_board, JOTTER_PROGRAM, {"PICS\\PIC.GIF"}, "Sunset 100%\r\r"},
    {"notepost", database_board, NOTEPOST_PROGRAM, {"D:\\PICS\\PIC.GIF"}, "", true},
    {"noteclr", database_board, NOTECLR_PROGRAM, {"PIC.GIF"}, "y\n", true},
};

run_result faulted(const scenario& s, const std::string& home, const std::string& op, long at,
                   const std::string& log = "")
{
    run_options options;
    options.directory = home;
    options.input = s.input;
    options.environment = {{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_OP", op}, {"FAULT_AT", std::to_string(at)},
                           {"FAULT_ERRNO", op == "write" ? "ENOSPC" : "EIO"}};
    if (!log.empty()) options.environment["FAULT_LOG"] = log;
    return run(s.program, s.arguments, options);
}

long calls_seen(const std::string& log)
{
    return std::atol(read_file(log).c_str());
}

void PrintTo(const scenario& s, std::ostream* out) { *out << s.name; }

class every_fault : public ::testing::TestWithParam<scenario> {};

}  // namespace

TEST_P(every_fault, leaves_the_files_as_they_were_or_as_a_good_run_leaves_them)
{
    const scenario& s = GetParam();
    scratch_dir logs;
    std::string tally;
    for (const std::string op : {"write", "read", "fsync", "close", "rename", "open"}) {
        SCOPED_TRACE(op);
        // An unfaulted run first: how many calls there are, and the result.
        scratch_dir clean;
        s.setup(clean.path());
        file_set before = snapshot(clean.path());
        run_result good = faulted(s, clean.path(), op, 0, logs / "count");
        ASSERT_EQ(good.status, 0) << good.out << good.err;
        file_set after = snapshot(clean.path());
        long calls = calls_seen(logs / "count");
        if (op == "write" || op == "open") {
            ASSERT_GT(calls, 0);
        }

        tally += " " + op + " " + std::to_string(calls);
        for (long at = 1; at <= calls; ++at) {
            SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(calls));
            scratch_dir home;
            s.setup(home.path());
            run_result result = faulted(s, home.path(), op, at);
            file_set now = snapshot(home.path());
            if (result.status == 0) {
                // A fault that ends well touched nothing that mattered: a
                // comment file that is there and cannot be opened is no
                // longer skipped, it fails the run.
                EXPECT_EQ(differences(after, now), "");
                EXPECT_EQ(result.err.find("skipping"), std::string::npos) << result.err;
            } else {
                EXPECT_EQ(result.status, 1);
                EXPECT_NE(result.out + result.err, "") << "a failure without a message";
                if (!(s.may_have_finished && differences(after, now).empty())) {
                    EXPECT_EQ(differences(before, now), "");
                }
            }
        }
    }
    std::printf("%s: faulted runs by operation:%s\n", s.name, tally.c_str());
}

TEST_P(every_fault, a_read_only_directory_changes_nothing)
{
    const scenario& s = GetParam();
    scratch_dir home;
    s.setup(home.path());
    file_set before = snapshot(home.path());
    run_result result = faulted(s, home.path(), "readonly", 0);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out + result.err, "");
    EXPECT_EQ(differences(before, snapshot(home.path())), "");
}

INSTANTIATE_TEST_SUITE_P(runs, every_fault, ::testing::ValuesIn(scenarios),
                         [](const auto& test) { return std::string(test.param.name); });

// The copy or a rename refused: behind the error, the directory as DOS and
// the system name it, and the system's reason.
TEST(refused, the_hint_names_the_directory_and_the_reason)
{
    struct row {
        const char* what;
        const char* op;
        int at;
        const char* error;
        std::string message;   // the first line, up to the process number where it has one
        std::string hint;      // the second line, after the directory, up to the process number
        std::string reason;    // the end of the second line
    };
    const row rows[] = {
        {"a read-only file system", "readonly", 0, "EROFS", "Error (line 138): Cannot open \"temporary\" for output.",
         "where no new file can be made: the file system is read-only", ""},
        // The copy is named first (the first rename), then exchanged with
        // the GIF (the second).
        {"the GIF cannot go aside", "rename", 2, "EACCES", "Error (line 179): Cannot rename \"PICS\\PIC.GIF\" to \"PICS\\gc",
         "where \"pic.gif\" cannot be renamed to \"gc", ".0\": permission denied"},
        {"the copy cannot take its name for the swap", "rename", 1, "ENOSPC", "Error (line 182): Cannot rename \"PICS\\gc",
         "where \"gc", ".0\" cannot be renamed to \"pic.gif\": no space left on device"},
        // The copy's bytes, and its rights, fail before the swap too.
        {"a full disk under the copy", "write", 1, "ENOSPC", "Error (line 376): Write error on output.",
         "where the new copy cannot be written: no space left on device", ""},
        {"the copy cannot take the GIF's mode", "fchmod", 1, "EIO",
         "Error (line 715): Cannot give \"temporary\" the access rights of \"PICS\\PIC.GIF\".",
         "where the new copy cannot have the GIF's owner and rights: input/output error", "; the GIF is left as it was"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir home;
        picture_board(home.path());
        run_options options;
        options.directory = home.path();
        options.environment = {{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_OP", r.op}, {"FAULT_AT", std::to_string(r.at)},
                               {"FAULT_ERRNO", r.error}};
        run_result result = run(PIXNOTE_PROGRAM, {"-a", "PICS\\PIC.GIF", "NOTE.TXT"}, options);
        EXPECT_EQ(result.status, 1);
        std::size_t first_end = result.err.find("\r\n");
        ASSERT_NE(first_end, std::string::npos) << escaped(result.err);
        EXPECT_EQ(result.err.compare(0, r.message.size(), r.message), 0) << escaped(result.err);
        std::string second = result.err.substr(first_end + 2);
        const std::string directory = "PICS\\ is " + std::filesystem::canonical(home.path()).string() + "/pics, ";
        EXPECT_EQ(second.compare(0, directory.size() + r.hint.size(), directory + r.hint), 0) << escaped(second);
        const std::string end = r.reason + "\r\n";
        ASSERT_GE(second.size(), end.size());
        EXPECT_EQ(second.substr(second.size() - end.size()), end) << escaped(second);
        EXPECT_EQ(read_file(home / "pics/pic.gif"), picture());
        EXPECT_EQ(list_dir(home / "pics"), "pic.gif");
    }
}

// Only the old GIF's removal fails, after a good swap: the change is in
// and on the disk, so the status is 0, and a line names what is left.
TEST(refused, an_old_gif_that_cannot_be_removed_is_named)
{
    scratch_dir home;
    picture_board(home.path());
    run_options options;
    options.directory = home.path();
    options.environment = {{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_OP", "unlink"}, {"FAULT_AT", "1"}};
    run_result result = run(PIXNOTE_PROGRAM, {"-a", "PICS\\PIC.GIF", "NOTE.TXT"}, options);
    EXPECT_EQ(result.status, 0) << escaped(result.err);
    std::vector<std::string> names = names_in(home / "pics");
    ASSERT_EQ(names.size(), 2u);
    const std::string& leftover = names[0];
    EXPECT_EQ(leftover.rfind("gc", 0), 0u);
    EXPECT_EQ(read_file(home / ("pics/" + leftover)), picture());
    EXPECT_NE(read_file(home / "pics/pic.gif"), picture());
    const std::string line = "PICS\\ is " + std::filesystem::canonical(home.path()).string() + "/pics, where \"" +
                             leftover + "\" still holds the old GIF, which could not be removed: input/output error\r\n";
    EXPECT_EQ(result.err, line);
}

TEST(refused, a_large_copy_whose_write_behind_fails_is_not_swapped_in)
{
    // A large GIF's copy goes to the disk as it is written; a write that
    // failed there (a full disk) fails the copy's flush, and the GIF stays
    // as it was, whatever the flush at the end would have said.
    scratch_dir home;
    ::mkdir((home / "pics").c_str(), 0755);
    gif_writer big;
    big.header("87a", 4, 2, 0x81).comment("old note").image(4, 2);
    // Twenty megabytes of an application's extension behind the image.
    big.extension(0x99, std::vector<std::string>(80 * 1024, std::string(255, 'x')));
    const std::string large = big.trailer();
    write_file(home / "pics/BIG.GIF", large);
    run_options options;
    options.directory = home.path();
    options.environment = {{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_OP", "writebehind"}, {"FAULT_AT", "2"},
                           {"FAULT_ERRNO", "ENOSPC"}};
    run_result result = run(PIXNOTE_PROGRAM, {"-d", "PICS\\BIG"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(0, 45), "Error (line 702): Write error on output.\r\nPIC") << escaped(result.err);
    EXPECT_NE(result.err.find("no space left on device"), std::string::npos) << escaped(result.err);
    EXPECT_EQ(read_file(home / "pics/BIG.GIF"), large);
    EXPECT_EQ(list_dir(home / "pics"), "BIG.GIF");
}

TEST(many_faults, a_group_of_small_pictures_reaches_the_disk_in_one_flush)
{
    // The batch form writes the copies of a group of small pictures and
    // brings them to the disk with one flush of their file system: no copy
    // is flushed on its own, so the first such flush failing changes
    // nothing.  Where the file system's flush fails, each copy is flushed
    // on its own, and the one whose flush fails is the one reported.
    struct row {
        const char* syncfs_fails;
        int status;
        std::string out;
        std::string err;
        bool first_changed;
    };
    const std::string small = gif_writer().header("89a", 1, 1, 0x80).comment("old note").image(1, 1).trailer();
    const row rows[] = {
        {nullptr, 0, "PICS\\A: rewritten.\r\npics/b: rewritten.\r\n", "", true},
        {"1", 1, "pics/b: rewritten.\r\n", "PICS\\A: Error (line 702): Write error on output.\r\n", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.syncfs_fails ? "file system flush fails" : "file system flush works");
        scratch_dir home;
        ::mkdir((home / "pics").c_str(), 0755);
        write_file(home / "pics/A.GIF", small);
        write_file(home / "pics/B.GIF", small);
        run_options options;
        options.directory = home.path();
        options.environment = {{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_OP", "fsync"}, {"FAULT_AT", "1"}};
        if (r.syncfs_fails) options.environment["SYNCFS_FAILS"] = r.syncfs_fails;
        run_result result = run(PIXNOTE_PROGRAM, {"-md", "PICS\\A", "pics/b"}, options);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err.substr(0, r.err.size()), r.err) << escaped(result.err);
        EXPECT_EQ(read_file(home / "pics/A.GIF") != small, r.first_changed);
        EXPECT_NE(read_file(home / "pics/B.GIF"), small);
        EXPECT_EQ(list_dir(home / "pics"), "A.GIF B.GIF");
    }
}

TEST(many_faults, pictures_whose_directory_does_not_reach_the_disk_are_reported_failed)
{
    // The batch form flushes a directory once for the pictures rewritten
    // there, and gives their lines only then: when that flush fails, each
    // of them fails, as a single run whose directory flush fails does, and
    // each swap is undone, so that the GIF is as it was.  "@" stands for
    // the line that says so.
    struct row {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    };
    const row rows[] = {
        {{"-d", "PICS\\A"}, "", "Error (line 702): Write error on output.\r\n@PICS\\"},
        // In the batch form each line, the hint's too, names its picture.
        {{"-md", "PICS\\A", "pics/b"}, "",
         "PICS\\A: Error (line 702): Write error on output.\r\nPICS\\A: @PICS\\"
         "pics/b: Error (line 702): Write error on output.\r\npics/b: @PICS/"},
        // With -v each picture flushes its own directory at once.
        {{"-mdv", "PICS\\A", "pics/b"}, "320x240x256\r\n2 comments deleted.\r\n320x240x256\r\n2 comments deleted.\r\n"
                                       "pics/b: rewritten.\r\n",
         "PICS\\A: Error (line 702): Write error on output.\r\nPICS\\A: @PICS\\"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments[0]);
        scratch_dir home;
        ::mkdir((home / "pics").c_str(), 0755);
        write_file(home / "pics/A.GIF", picture());
        write_file(home / "pics/B.GIF", picture());
        run_options options;
        options.directory = home.path();
        options.environment = {{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_OP", "dirsync"}, {"FAULT_AT", "1"}};
        run_result result = run(PIXNOTE_PROGRAM, r.arguments, options);
        std::string err;
        for (std::size_t at = 0; at < r.err.size(); ++at) {
            if (r.err[at] != '@') {
                err += r.err[at];
                continue;
            }
            std::size_t end = r.err.find_first_of("\\/", at) + 1;
            err += r.err.substr(at + 1, end - at - 1) + " is " + home.path() +
                   "/pics, where the directory cannot be brought to the disk: input/output error; the swap was "
                   "undone\r\n";
            at = end - 1;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(read_file(home / "pics/A.GIF"), picture());
        EXPECT_EQ(list_dir(home / "pics"), "A.GIF B.GIF");
    }
}

// The record's write comes to the disk before status 0: a flush that fails
// is a failed write, and the record is put back.  A write cut short by a
// size limit is put back too; when that fails as well, the run says the
// record may be part written.
TEST(database_faults, a_failed_flush_or_put_back_is_said_with_status_1)
{
    const scratch_dir model;
    database_board(model.path());
    const std::string database = read_file(model / "FILES/ALLFILES.DAT");
    const std::int64_t field = 14 + 40 * 297 + 74;   // PIC.GIF's description
    const std::string posted = database_builder::with_field(
        database, 297, 40, database_builder::field(31, "640x480x256 Sunset over the bay" + std::string(29, ' ')));
    const std::string torn = database.substr(0, field) + posted.substr(field, 30) + database.substr(field + 30);
    const std::string cannot_write = "\r\nERROR!...cannot write FILES\\ALLFILES.DAT";
    const scenario& notepost = *std::find_if(std::begin(scenarios), std::end(scenarios),
                                             [](const scenario& s) { return s.program == NOTEPOST_PROGRAM; });
    const scenario& noteclr = *std::find_if(std::begin(scenarios), std::end(scenarios),
                                            [](const scenario& s) { return s.program == NOTECLR_PROGRAM; });
    struct row {
        const char* name;
        const scenario& s;
        const char* op;
        std::int64_t limit;   // on the size of files written; 0: none
        std::string message_end;
        std::string database_after;
    };
    const row rows[] = {
        {"notepost, the flush fails", notepost, "fsync", 0, cannot_write, database},
        {"noteclr, the flush fails", noteclr, "fsync", 0, cannot_write, database},
        {"notepost, cut short and the put-back fails", notepost, "write", field + 30,
         cannot_write + "\r\nERROR!...cannot put back the description of PIC.GIF; it may be part written", torn},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir home;
        r.s.setup(home.path());
        run_options options;
        options.directory = home.path();
        options.input = r.s.input;
        // The failing call is the second write where the first is cut short.
        options.environment = {{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_OP", r.op},
                               {"FAULT_AT", r.limit ? "2" : "1"}, {"FAULT_ERRNO", "EIO"}};
        if (r.limit) options.in_child = file_size_limit(r.limit);
        run_result result = run(r.s.program, r.s.arguments, options);
        EXPECT_EQ(result.status, 1);
        ASSERT_GE(result.out.size(), r.message_end.size());
        EXPECT_EQ(escaped(result.out.substr(result.out.size() - r.message_end.size())), escaped(r.message_end));
        EXPECT_EQ(escaped(read_file(home / "FILES/ALLFILES.DAT")), escaped(r.database_after));
    }
}
