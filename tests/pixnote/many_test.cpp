// The batch form, pixnote -m: many pictures in one command, each run as
// the command line with it alone would run it, one line for each.
#include "gif_decode.h"
#include "gif_writer.h"
#include "run.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace test_support;

namespace {

const std::string header = gif_writer().header("89a", 4, 2, 0x81);
const std::string frames = gif_writer().graphic_control().image(4, 2, 0, 0).trailer();
std::string with_comment(const std::string& text) { return header + gif_writer().comment(text).bytes() + frames; }
const std::string without_comments = header + frames;
// A byte where a block must begin that starts none.
const std::string damaged = header + "\x99" + frames;

run_result pixnote(const scratch_dir& dir, const std::vector<std::string>& arguments)
{
    run_options options;
    options.directory = dir.path();
    return run(PIXNOTE_PROGRAM, arguments, options);
}

// Takes the lock another run of pixnote holds while it rewrites `path`:
// the abstract socket name made of the file's identity.
int hold_rewrite_lock(const std::string& path)
{
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    int size = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "gif-note-kit/rewrite/%llu/%llu",
                             static_cast<unsigned long long>(info.st_dev),
                             static_cast<unsigned long long>(info.st_ino));
    int lock = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(size));
    EXPECT_EQ(::bind(lock, reinterpret_cast<const sockaddr*>(&address), length), 0);
    return lock;
}

}  // namespace

TEST(many, each_picture_is_done_on_its_own_and_reported_in_one_line)
{
    // B.GIF in turn good, missing, damaged, held by another run's rewrite
    // lock past the wait, and read under a shared flock by another program
    // (a download), which stops nothing: A and C are cleared all the same.
    enum class b_is { good, missing, damaged, locked, read_by_a_download };
    struct row {
        const char* name;
        b_is b;
        std::string err;
    };
    const row rows[] = {
        {"every GIF good", b_is::good, ""},
        // The hint line too names the picture as it was given.
        {"one missing", b_is::missing,
         "b: Error (line 333): Cannot open \"B.GIF\" for input.\r\nb: B.GIF is DIR/B.GIF, which does not exist\r\n"},
        {"one damaged", b_is::damaged, "b: Error (line 634): Bad data in GIF stream.\r\n"},
        {"one locked by another run", b_is::locked,
         "b: Error (line 707): \"B.GIF\" is being changed by another run.\r\n"},
        {"one read by a download", b_is::read_by_a_download, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        write_file(dir / "A.GIF", with_comment("first"));
        write_file(dir / "C.GIF", with_comment("third"));
        std::string b = r.b == b_is::damaged ? damaged : with_comment("second");
        if (r.b != b_is::missing) write_file(dir / "B.GIF", b);
        int held = -1, lock = -1;
        if (r.b == b_is::read_by_a_download) {
            held = ::open((dir / "B.GIF").c_str(), O_RDONLY);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_SH), 0);
        }
        if (r.b == b_is::locked) lock = hold_rewrite_lock(dir / "B.GIF");
        run_result result = pixnote(dir, {"-md", "A.GIF", "b", "C"});
        if (held >= 0) ::close(held);
        if (lock >= 0) ::close(lock);

        bool b_done = r.b == b_is::good || r.b == b_is::read_by_a_download;
        EXPECT_EQ(result.status, b_done ? 0 : 1);
        EXPECT_EQ(result.out, std::string("A.GIF: rewritten.\r\n") + (b_done ? "b: rewritten.\r\n" : "") +
                                  "C: rewritten.\r\n");
        std::string err = r.err;
        if (std::size_t at = err.find("DIR/"); at != std::string::npos)
            err.replace(at, 3, std::filesystem::canonical(dir.path()).string());
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(read_file(dir / "A.GIF"), without_comments);
        EXPECT_EQ(read_file(dir / "C.GIF"), without_comments);
        if (r.b != b_is::missing) {
            EXPECT_EQ(read_file(dir / "B.GIF"), b_done ? without_comments : b);
        }
        EXPECT_EQ(list_dir(dir.path()), r.b == b_is::missing ? "A.GIF C.GIF" : "A.GIF B.GIF C.GIF");
    }
}

TEST(many, a_picture_named_twice_is_done_twice_in_turn_and_at_once)
{
    // A small picture's swap waits for the rest of its group; named again
    // (as it is, or through a link) it is done after that swap, as a second
    // run would do it, and not kept waiting on its own lock.
    struct row {
        std::vector<std::string> arguments;
        std::string out;
        std::string after;
    };
    const row rows[] = {
        {{"-md", "A.GIF", "A.GIF"}, "A.GIF: rewritten.\r\nA.GIF: no comment to delete, left as it was.\r\n",
         without_comments},
        {{"-ma", "A.GIF", "LINK.GIF"}, "A.GIF: rewritten.\r\nLINK.GIF: rewritten.\r\n", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments[0]);
        scratch_dir dir;
        write_file(dir / "A.GIF", with_comment("first"));
        ASSERT_EQ(::symlink("A.GIF", (dir / "LINK.GIF").c_str()), 0);
        const auto started = std::chrono::steady_clock::now();
        run_result result = pixnote(dir, r.arguments);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, r.out);
        if (!r.after.empty()) {
            EXPECT_EQ(read_file(dir / "A.GIF"), r.after);
        }
        EXPECT_EQ(list_dir(dir.path()), "A.GIF LINK.GIF");
    }
}

TEST(many, each_name_runs_as_a_run_of_its_own_would)
{
    struct row {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const std::string first = with_comment("first");
    const row rows[] = {
        // Listings: each followed by its line, on a line of its own, which
        // names the picture as it was given.
        {{"-mv", "A", "BARE.GIF"}, 0, "4x2x4\r\nfirst\r\nA: listed.\r\n4x2x4\r\nBARE.GIF: listed.\r\n", ""},
        {{"-m", "-t", "a.gif", "bad"}, 1, "first\r\na.gif: listed.\r\n",
         "bad: Error (line 597): Bad data in GIF stream.\r\n"},
        // Nothing to delete: the GIF is left as it was, as pixnote -d leaves it.
        {{"-dvm", "BARE", "A"}, 0,
         "4x2x4\r\nNo comments deleted.\r\nBARE: no comment to delete, left as it was.\r\n"
         "4x2x4\r\n1 comment deleted.\r\nA: rewritten.\r\n",
         ""},
        // Add mode has no comment file here: the version alone is raised.
        {{"-ma", "A"}, 0, "A: rewritten.\r\n", ""},
        // A name too long for a GIF name, and a pattern that matches
        // nothing: reported, the others done.
        {{"-m", std::string(100, 'X'), "*.NONE", "A"}, 1, "first\r\nA: listed.\r\n",
         std::string(100, 'X') + ": Error (line 710): Name \"" + std::string(100, 'X') + ".gif\" is too long.\r\n" +
             "*.NONE: Error (line 333): Cannot open \"*.NONE\" for input.\r\n"},
        // DOS wildcards, as a batch file written for DOS passes them: each
        // file the pattern finds, as the directory spells it, in name order.
        {{"-m", "*"}, 1, "first\r\nA.GIF: listed.\r\nBARE.GIF: listed.\r\n",
         "BAD.GIF: Error (line 597): Bad data in GIF stream.\r\n"},
        {{"-m", ".\\B?R*.gif"}, 0, ".\\BARE.GIF: listed.\r\n", ""},
    };
    for (const row& r : rows) {
        std::string line;
        for (const std::string& a : r.arguments) line += a.substr(0, 12) + " ";
        SCOPED_TRACE(line);
        scratch_dir dir;
        write_file(dir / "A.GIF", first);
        write_file(dir / "BARE.GIF", without_comments);
        write_file(dir / "BAD.GIF", damaged);
        run_result result = pixnote(dir, r.arguments);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(read_file(dir / "BARE.GIF"), without_comments);
        EXPECT_EQ(read_file(dir / "BAD.GIF"), damaged);
        EXPECT_EQ(list_dir(dir.path()), "A.GIF BAD.GIF BARE.GIF");
    }
}

TEST(many, the_batch_form_keeps_every_other_command_line_as_it_was)
{
    // -m before the names; every option in front of them.  Behind a name
    // an option is the usage screen, at once, and a bare second name
    // without -m still is too.
    const std::string usage_screen =
        "\r\nTo INSERT PIXNOTE.SDI: pixnote -a [d:\\path\\]gifname[.gif] pixnote.sdi"
        "\r\n\r\nTo EXTRACT PIXNOTE.SDI: pixnote -v [d:\\path\\]gifname[.gif] > pixnote.sdi"
        "\r\n\r\nTo DELETE PIXNOTE.SDI: pixnote -d [d:\\path\\]gifname[.gif]"
        "\r\n\r\n[.gif] is optional. [\\paths\\] required if GIF in another dir.";
    const std::string among = " stands among the names; with -m every option goes before them\r\n";
    struct row {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;   // the line beside the screen
    };
    const row rows[] = {
        {{"-m"}, usage_screen, "pixnote: no GIF named; pixnote --help lists the options\r\n"},
        {{"-m", "A", "-v"}, usage_screen, "pixnote: -v" + among},
        {{"-md", "A", "-t", "BARE"}, usage_screen, "pixnote: -t" + among},
        {{"-mx", "A"}, usage_screen, "pixnote: unknown option x in -mx; pixnote --help lists the options\r\n"},
        {{"A", "-m"}, usage_screen, "pixnote: -m stands behind the GIF's name; a, d, s and m go before it\r\n"},
        {{"-v", "A", "BARE"}, "4x2x4\r\n" + usage_screen,
         "pixnote: BARE behind the GIF's name is a comment file, which only add mode (-a) takes\r\n"},
    };
    for (const row& r : rows) {
        std::string line;
        for (const std::string& a : r.arguments) line += a + " ";
        SCOPED_TRACE(line);
        scratch_dir dir;
        write_file(dir / "A.GIF", with_comment("first"));
        write_file(dir / "BARE.GIF", without_comments);
        run_result result = pixnote(dir, r.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(read_file(dir / "A.GIF"), with_comment("first"));
        EXPECT_EQ(list_dir(dir.path()), "A.GIF BARE.GIF");
    }
}

TEST(many, a_batch_whose_lines_cannot_be_written_fails)
{
    // On a full disk the lines are lost.  Without -v a picture prints
    // nothing of its own, and both are done before the lines are written;
    // with -v, a picture's own report cannot arrive either, and it is left
    // as it was, as a single run leaves its GIF.
    struct row {
        const char* options;
        std::string err;
        bool done;
    };
    const row rows[] = {
        {"-md", "Error (line 704): Write error on output.\r\n", true},
        {"-mdv",
         "A: Error (line 704): Write error on output.\r\nC: Error (line 704): Write error on output.\r\n"
         "Error (line 704): Write error on output.\r\n",
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.options);
        scratch_dir dir;
        write_file(dir / "A.GIF", with_comment("first"));
        write_file(dir / "C.GIF", with_comment("third"));
        run_options options;
        options.directory = dir.path();
        options.output_file = "/dev/full";
        run_result result = run(PIXNOTE_PROGRAM, {r.options, "A", "C"}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(read_file(dir / "A.GIF"), r.done ? without_comments : with_comment("first"));
        EXPECT_EQ(read_file(dir / "C.GIF"), r.done ? without_comments : with_comment("third"));
        EXPECT_EQ(list_dir(dir.path()), "A.GIF C.GIF");
    }
}
