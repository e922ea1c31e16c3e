// The built pixnote run as a batch file runs it, in a scratch directory.
#include "gif_decode.h"
#include "gif_writer.h"
#include "run.h"
#include "sample_picture.h"
#include "scratch.h"
#include "spawn.h"
#include "platform/streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

using namespace test_support;

namespace {

// The text opens with a line end and closes without one, so a size line printed before it still
// ends its own line: "4x2x4\r\n" and then the screen, as the row with -v and a stray NOTE expects.
const std::string usage_screen =
    "\r\nTo INSERT PIXNOTE.SDI: pixnote -a [d:\\path\\]gifname[.gif] pixnote.sdi"
    "\r\n\r\nTo EXTRACT PIXNOTE.SDI: pixnote -v [d:\\path\\]gifname[.gif] > pixnote.sdi"
    "\r\n\r\nTo DELETE PIXNOTE.SDI: pixnote -d [d:\\path\\]gifname[.gif]"
    "\r\n\r\n[.gif] is optional. [\\paths\\] required if GIF in another dir.";

// The picture most runs work on (sample_picture.h), and it without its
// comments.
using sample::header_87a;
using sample::header_89a;
using sample::picture;
using sample::stream;
// No header is included, because the expected header differs by mode: a plain delete is checked
// against header_87a plus this, an add with delete against header_89a plus new comments plus this.
// The unknown extension 0x99 and the "tail" behind the trailer are here because a delete must
// carry both over untouched.
const std::string stream_without_comments = gif_writer()
                                                .graphic_control()
                                                .image(4, 2, 0, 0)
                                                .extension(0x99, {"unknown"})
                                                .image(4, 2, 0x80, 1)
                                                .trailer()
                                                .raw("tail");

// The digits in `text` between `prefix` and `suffix`, when that is all
// it holds; empty otherwise.
std::string number_between(const std::string& text, const std::string& prefix, const std::string& suffix)
{
    // With <= at least one character must stand between the two, and prefix and suffix cannot
    // overlap, so the subtraction on the next line cannot wrap around. For "gc12.0" with "gc" and
    // ".0", 6 is more than 4, and the middle is 2 characters from position 2, "12".
    if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return "";
    std::string middle = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    // A single character that is not a digit makes the whole answer empty, so callers need to
    // compare with "" only.
    return middle.find_first_not_of("0123456789") == std::string::npos ? middle : "";
}

// Sets the working directory and leaves the other options at their defaults. Tests that need a
// drive variable or redirected output start from this and add to it.
run_options in(const scratch_dir& dir)
{
    run_options options;
    options.directory = dir.path();
    return options;
}

// The arguments reach the program as separate strings with no shell between, so backslashes and
// spaces in them arrive as written here.
run_result pixnote(const scratch_dir& dir, const std::vector<std::string>& arguments)
{
    return run(PIXNOTE_PROGRAM, arguments, in(dir));
}

// A GIF that pixnote wrote must decode, carry these comments and show the
// frames the original showed.
void expect_decodes(const std::string& written, const std::vector<std::string>& comments,
                    const std::string& original = picture)
{
    decoded_gif after = decode_gif(written);
    // ASSERT leaves this helper only, not the test that called it, so the caller's later checks
    // still run after a failed decode. It also keeps the comparisons below from looking at a
    // half-decoded result.
    ASSERT_TRUE(after.ok) << after.error;
    // The order counts: comments are compared in stream order, so a new comment that lands behind
    // the old ones fails.
    EXPECT_EQ(after.comments, comments);
    // The expected frames come from decoding the original with the same decoder, so no pixel
    // values need to be kept in the tests. A caller with another picture than the sample passes it
    // as `original`.
    decoded_gif before = decode_gif(original);
    ASSERT_TRUE(before.ok) << before.error;
    EXPECT_EQ(after.frames, before.frames);
    EXPECT_EQ(after.width, before.width);
}

// ---------------------------------------------------------------- usage

TEST(pixnote, usage_screen_and_its_statuses)
{
    // Beside the screen, which keeps its text, a line says what was wrong.
    const std::string options = "; pixnote --help lists the options\r\n";
    // Completed by the rows with the offending letter in front: "-d" alone, or "A in -tA" when the
    // letter shares its argument with others.
    const std::string behind = " stands behind the GIF's name; a, d, s and m go before it\r\n";
    const std::string comment = "pixnote: NOTE behind the GIF's name is a comment file, which only add mode (-a) takes\r\n";
    struct row {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    };
    // The standard output column shows how far a run came. With -v, PIC.GIF and NOTE the size line
    // precedes the screen, since the GIF was read before the extra name was met. With -v alone
    // there is no GIF to read and the screen stands by itself.
    const row rows[] = {
        {{}, usage_screen, ""},
        {{"-v"}, usage_screen, "pixnote: no GIF named" + options},
        {{"-a", "-d"}, usage_screen, "pixnote: no GIF named" + options},
        {{"-h"}, usage_screen, "pixnote: -h asks for the short usage screen; pixnote --help lists every option\r\n"},
        {{"-?"}, usage_screen, "pixnote: -? asks for the short usage screen; pixnote --help lists every option\r\n"},
        {{"-help"}, usage_screen,
         "pixnote: h in -help asks for the short usage screen; pixnote --help lists every option\r\n"},
        {{"-x", "PIC.GIF"}, usage_screen, "pixnote: unknown option -x" + options},
        {{"-vax", "PIC.GIF"}, usage_screen, "pixnote: unknown option x in -vax" + options},
        {{"--verbose", "PIC.GIF"}, usage_screen, "pixnote: unknown option --verbose" + options},
        // Behind the GIF name, after it was read.
        {{"PIC.GIF", "NOTE"}, usage_screen, comment},
        {{"-v", "PIC.GIF", "NOTE"}, "4x2x4\r\n" + usage_screen, comment},
        {{"-d", "PIC.GIF", "NOTE"}, usage_screen, comment},
        {{"-a", "PIC.GIF", "-x"}, usage_screen, "pixnote: unknown option -x" + options},
        // A mode letter behind the GIF name changes nothing.
        {{"-a", "PIC.GIF", "-d", "NOTE"}, usage_screen, "pixnote: -d" + behind},
        {{"-a", "PIC.GIF", "NOTE", "-s"}, usage_screen, "pixnote: -s" + behind},
        {{"-d", "PIC.GIF", "-a", "NOTE"}, usage_screen, "pixnote: -a" + behind},
        {{"PIC.GIF", "-tA", "NOTE"}, usage_screen, "pixnote: A in -tA" + behind},
        // The batch form takes its options before the names.
        {{"-m", "PIC.GIF", "-v"}, usage_screen,
         "pixnote: -v stands among the names; with -m every option goes before them\r\n"},
    };
    for (const row& r : rows) {
        std::string name;
        // The joined arguments label a failure, since the rows have no names of their own.
        for (auto& a : r.arguments) name += a + " ";
        SCOPED_TRACE(name);
        // A new directory for each row keeps a file changed or left behind by one row from
        // affecting the next.
        scratch_dir dir;
        write_file(dir / "PIC.GIF", picture);
        write_file(dir / "NOTE", "Sunset");
        run_result result = pixnote(dir, r.arguments);
        // The usage screen counts as a failure even when it was asked for with -h or -?, so a
        // batch file can test the status.
        EXPECT_EQ(result.status, 1);
        // Both sides go through escaped() so that a difference in line ends or control bytes can
        // be read in the failure message.
        EXPECT_EQ(escaped(result.out), escaped(r.out));
        EXPECT_EQ(escaped(result.err), escaped(r.err));
        EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
        // The exact listing also proves that no temporary file stays behind. Names come sorted and
        // joined by single spaces, upper case before lower case.
        EXPECT_EQ(list_dir(dir.path()), "NOTE PIC.GIF");
    }
}

// ---------------------------------------------------------------- modes

TEST(pixnote, modes_and_their_combinations)
{
    struct row {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        std::string gif;   // empty: the GIF is not changed
        std::vector<std::string> comments;
    };
    // Only the bytes of one comment block, without header or trailer, so that it can be placed
    // between a header and a stream.
    const std::string sunset = gif_writer().comment("Sunset");
    // The line feed is stored in the GIF as it is in the file. Only the echo under -v turns it
    // into CR LF, which is why the output column has "line\r\nfeed" where the comment column has
    // "line\nfeed".
    const std::string two_lines = gif_writer().comment("line\nfeed");
    // New comments go between header and old stream, in argument order, so they come before "old
    // one". An s beside a or d leaves a plain listing and the GIF unchanged. The size line needs
    // -v before the GIF's name: behind it, -v still turns on echo and counts in add mode, but
    // changes nothing in a listing. With -a the header is 89a even when no comment is added, and a
    // delete without add writes 87a.
    const row rows[] = {
        {{"PIC.GIF"}, "old oneold two", "", "", {}},
        {{"pic"}, "old oneold two", "", "", {}},
        {{"-", "PIC"}, "old oneold two", "", "", {}},
        {{"-v", "PIC"}, "4x2x4\r\nold oneold two", "", "", {}},
        {{"-as", "PIC"}, "old oneold two", "", "", {}},
        {{"-ds", "PIC"}, "old oneold two", "", "", {}},
        {{"PIC", "-v"}, "old oneold two", "", "", {}},
        {{"-a", "PIC", "NOTE"}, "", "", header_89a + sunset + stream, {"Sunset", "old one", "old two"}},
        {{"-sa", "PIC", "NOTE"}, "", "", header_89a + sunset + stream, {"Sunset", "old one", "old two"}},
        {{"-a", "PIC", "NOTE", "NOTE2"},
         "",
         "",
         header_89a + sunset + two_lines + stream,
         {"Sunset", "line\nfeed", "old one", "old two"}},
        {{"-a", "PIC", "NOTE", "MISSING", "NOTE2"},
         "",
         "Could not open \"MISSING\": skipping.\r\n",
         header_89a + sunset + two_lines + stream,
         {"Sunset", "line\nfeed", "old one", "old two"}},
        {{"-a", "PIC"}, "", "", header_89a + stream, {"old one", "old two"}},
        {{"-av", "PIC"}, "4x2x4\r\nNo comments added.\r\n", "", header_89a + stream, {"old one", "old two"}},
        {{"-A", "-V", "PIC", "NOTE"},
         "4x2x4\r\nSunset1 comment added.\r\n",
         "",
         header_89a + sunset + stream,
         {"Sunset", "old one", "old two"}},
        {{"-a", "PIC", "-v", "NOTE2", "NOTE"},
         "line\r\nfeedSunset2 comments added.\r\n",
         "",
         header_89a + two_lines + sunset + stream,
         {"line\nfeed", "Sunset", "old one", "old two"}},
        {{"-d", "PIC"}, "", "", header_87a + stream_without_comments, {}},
        {{"-D", "PIC"}, "", "", header_87a + stream_without_comments, {}},
        {{"-dv", "PIC"}, "4x2x4\r\n2 comments deleted.\r\n", "", header_87a + stream_without_comments, {}},
        {{"-adv", "PIC", "NOTE"},
         "4x2x4\r\nSunset2 comments deleted.\r\n1 comment added.\r\n",
         "",
         header_89a + sunset + stream_without_comments,
         {"Sunset"}},
        {{"-a", "-d", "PIC", "NOTE"}, "", "", header_89a + sunset + stream_without_comments, {"Sunset"}},
        {{"-t", "-a", "PIC", "NOTE", "-t"}, "", "", header_89a + sunset + stream, {"Sunset", "old one", "old two"}},
    };
    for (const row& r : rows) {
        std::string name;
        for (auto& a : r.arguments) name += a + " ";
        SCOPED_TRACE(name);
        scratch_dir dir;
        write_file(dir / "PIC.GIF", picture);
        write_file(dir / "NOTE", "Sunset");
        write_file(dir / "NOTE2", "line\nfeed");
        run_result result = pixnote(dir, r.arguments);
        // A comment file that is missing is reported on standard error yet leaves the status at 0,
        // as the row with MISSING shows.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(escaped(result.out), escaped(r.out));
        EXPECT_EQ(result.err, r.err);
        std::string after = read_file(dir / "PIC.GIF");
        // An empty `gif` stands for "must be byte for byte the old picture", since a rewritten GIF
        // can never be empty.
        if (r.gif.empty()) {
            EXPECT_EQ(after, picture);
        } else {
            // The byte comparison pins the exact layout. The decode after it checks the expected
            // bytes themselves, so a mistake in a row's `gif` column cannot pass as a valid
            // picture.
            EXPECT_EQ(escaped(after), escaped(r.gif));
            expect_decodes(after, r.comments);
        }
        EXPECT_EQ(list_dir(dir.path()), "NOTE NOTE2 PIC.GIF");
    }
}

TEST(pixnote, readable_listing)
{
    scratch_dir dir;
    // Covers the kinds of byte that the listing treats differently: CR and LF, another control
    // byte, a byte above 0x7F, and plain characters. The second comment shows that comments run on
    // without a break between them.
    write_file(dir / "PIC.GIF", gif_writer().header().comment("Hi\r\n\x01\xe9~").comment("\x0c").trailer());
    // The option stands behind the GIF's name on purpose, as -t is accepted there too.
    run_result result = pixnote(dir, {"PIC", "-t"});
    EXPECT_EQ(result.status, 0);
    // A line feed is shown as <LF> and then also breaks the line, while <CR> does not. The byte
    // 0xE9 has no control name and appears as its hex value. The last CR LF closes the listing
    // once, behind the second comment.
    EXPECT_EQ(escaped(result.out), escaped("Hi<CR><LF>\r\n<SOH><e9>~<FF>\r\n"));
}

TEST(pixnote, extract_form_redirected_to_a_file)
{
    struct row {
        const char* name;
        std::string gif;
        std::string extract;
    };
    // The colour count comes from the low three bits of the header's flags: 0xF7 has 7 there,
    // giving 2 to the power 8, or 256, and 0x00 gives 2. The size 40000x30000 would turn negative
    // if 40000 were read as a signed 16-bit number. Each line feed gains a CR whatever stands
    // before it, so "b\r\n" comes out as "b\r\r\n". The third GIF has no trailer and still ends
    // with status 0.
    const row rows[] = {
        {"one comment", gif_writer().header("89a", 640, 480, 0xF7).comment("Sunset").image().trailer(),
         "640x480x256\r\nSunset"},
        {"no comment", gif_writer().header("89a", 640, 480, 0xF7).image().trailer(), "640x480x256\r\n"},
        {"two comments", gif_writer().header("89a", 40000, 30000, 0xF7).comment("Sun").image().comment("set"),
         "40000x30000x256\r\nSunset"},
        {"line feed in a comment", gif_writer().header("89a", 1, 1, 0x00).comment("a\nb\r\n").trailer(),
         "1x1x2\r\na\r\nb\r\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        write_file(dir / "pic.gif", r.gif);
        run_options options = in(dir);
        // The output file lies in the directory the GIF is looked up in, as with the redirection
        // the usage screen describes.
        options.output_file = dir / "pixnote.sdi";
        run_result result = run(PIXNOTE_PROGRAM, {"-v", "pic"}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(escaped(read_file(dir / "pixnote.sdi")), escaped(r.extract));
        // Extracting must not rewrite the GIF, and the argument "pic" has to find pic.gif in lower
        // case with the extension added.
        EXPECT_EQ(read_file(dir / "pic.gif"), r.gif);
    }
}

// ---------------------------------------------------------------- names

TEST(pixnote, new_gif_keeps_the_spelling_and_permissions_on_disk)
{
    scratch_dir dir;
    // Lower case on disk matters here: the program works with upper-cased names, and the new file
    // must not take that spelling.
    write_file(dir / "pic.gif", picture);
    ::chmod((dir / "pic.gif").c_str(), 0640);
    write_file(dir / "note.txt", "Sunset");
    run_result result = pixnote(dir, {"-a", "pic.gif", "note.txt"});
    EXPECT_EQ(result.status, 0);
    // One listing covers both the kept spelling and the absence of temporary files.
    EXPECT_EQ(list_dir(dir.path()), "note.txt pic.gif");
    EXPECT_EQ(read_file(dir / "pic.gif"), header_89a + gif_writer().comment("Sunset").bytes() + stream);
    struct stat info;
    ASSERT_EQ(::stat((dir / "pic.gif").c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission bits, including set-id and
    // sticky. 0640 differs from the 0644 a new file gets under the common umask 022, so a copy
    // that merely took the default would be caught there.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(pixnote, gif_on_another_drive_gets_its_temporary_files_beside_it)
{
    // Two directories: one is the current directory, the other plays the drive on which the GIF
    // lies.
    scratch_dir dir, drive;
    write_file(drive / "pic.gif", picture);
    write_file(dir / "NOTE", "Sunset");
    run_options options = in(dir);
    // A drive letter is resolved through the environment variable DOSDRIVE_ and the letter, so
    // B:pic means pic in this directory.
    options.environment["DOSDRIVE_B"] = drive.path();
    run_result result = run(PIXNOTE_PROGRAM, {"-ad", "B:pic", "NOTE"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Neither directory may keep a temporary file: the drive holds just the new GIF, and the
    // current directory just the comment file, which was named without a drive and so was read
    // from there.
    EXPECT_EQ(list_dir(drive.path()), "pic.gif");
    EXPECT_EQ(list_dir(dir.path()), "NOTE");
    EXPECT_EQ(read_file(drive / "pic.gif"), header_89a + gif_writer().comment("Sunset").bytes() +
                                                 stream_without_comments);

    // The same options are used again, and they set DOSDRIVE_B only, so drive C: has no directory
    // to stand for.
    result = run(PIXNOTE_PROGRAM, {"C:PIC"}, options);
    EXPECT_EQ(result.status, 1);
    // The program's own message stays; the hint beside it says what to set.
    EXPECT_EQ(result.err, "Error (line 333): Cannot open \"C:PIC.GIF\" for input.\r\n"
                          "DOSDRIVE_C is not set: it names the directory of drive C:\r\n");
}

// Another run with our process number owns gcNNNN.0: its file is left alone.
TEST(pixnote, temporary_names_in_use_are_passed_by)
{
    scratch_dir dir;
    write_file(dir / "PIC.GIF", picture);
    // The number the run will start from is not known beforehand, so the .0 names for 0 to 4095
    // are taken in advance. Whichever of these it tries first is in use, and it has to move on
    // without opening that file for writing.
    for (int number = 0; number < 4096; ++number)
        write_file(dir / ("gc" + std::to_string(number) + ".0"), "another run's output");
    run_result result = pixnote(dir, {"-d", "PIC"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "PIC.GIF"), header_87a + stream_without_comments);
    int others = 0;
    for (int number = 0; number < 4096; ++number) {
        std::string name = dir / ("gc" + std::to_string(number) + ".0");
        // The comparison adds 1 for a file that still has its text and 0 otherwise, so a single
        // overwritten, emptied or deleted file brings the sum below 4096.
        others += read_file(name) == "another run's output";
        EXPECT_FALSE(file_exists(dir / ("gc" + std::to_string(number) + ".1")));
        EXPECT_FALSE(file_exists(dir / ("gc" + std::to_string(number) + ".2")));
    }
    EXPECT_EQ(others, 4096);
}

TEST(pixnote, names_too_long_for_a_name_buffer)
{
    scratch_dir dir;
    // The length is chosen so that the GIF's own name just fits while the temporary name beside it
    // does not: 95 + "\A.G" is 99 characters, but 95 + "\gc" + ".0" is already 100 before the
    // digits of the number.
    std::string folder(95, 'D');
    ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
    write_file(dir / folder + "/A.G", picture);
    write_file(dir / "PIC.GIF", picture);
    struct row {
        const char* name;
        std::vector<std::string> arguments;
        std::string err;
    };
    // The longest name that fits has 99 characters. For a GIF the added extension counts: 95 + 4
    // passes the length check and fails only because no such file exists, and 96 + 4 stops with
    // error 710. A comment file gets no extension, so its limit is reached at 99 and 100 directly.
    // Names that fit are reported in upper case, those that do not in the spelling they were
    // given.
    const row rows[] = {
        {"99 characters with .GIF", {std::string(95, 'p')},
         "Error (line 333): Cannot open \"" + std::string(95, 'P') + ".GIF\" for input.\r\n" + std::string(95, 'P') +
             ".GIF is DIR/" + std::string(95, 'P') + ".GIF, which does not exist\r\n"},
        {"100 characters with .GIF", {std::string(96, 'p')},
         "Error (line 710): Name \"" + std::string(96, 'p') + ".gif\" is too long.\r\n"},
        {"99-character comment file", {"-a", "PIC", std::string(99, 'n')},
         "Could not open \"" + std::string(99, 'N') + "\": skipping.\r\n"},
        {"100-character comment file", {"-a", "PIC", std::string(100, 'n')},
         "Error (line 711): Name \"" + std::string(100, 'n') + "\" is too long.\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        run_result result = pixnote(dir, r.arguments);
        std::string err = r.err;
        // DIR stands in the table for the scratch directory, whose path is known only at run time.
        // Three characters are replaced, so the slash behind them stays. The path is made
        // canonical to agree with the one in the message, free of symbolic links.
        if (std::size_t at = err.find("DIR/"); at != std::string::npos)
            err.replace(at, 3, std::filesystem::canonical(dir.path()).string());
        EXPECT_EQ(result.err, err);
        // A skipped comment file does not stop the add: the GIF is still rewritten, with the 89a
        // header and its old stream. In the other rows the run ends before the swap and the
        // picture must be the old one.
        EXPECT_EQ(read_file(dir / "PIC.GIF"), r.err.find("skipping") == std::string::npos ? picture
                                                                                            : header_89a + stream);
        // The rows share one directory, so the picture is put back for the next row.
        write_file(dir / "PIC.GIF", picture);
    }
    // The temporary name beside a GIF deep in folders does not fit.
    run_result result = pixnote(dir, {"-d", folder + "\\A.G"});
    EXPECT_EQ(result.status, 1);
    // The digits in the temporary name differ from run to run, so the message is checked in its
    // fixed parts and the part between them only for being a number.
    EXPECT_NE(number_between(result.err, "Error (line 712): Name \"" + folder + "\\gc", ".0\" is too long.\r\n"), "")
        << escaped(result.err);
    EXPECT_EQ(read_file(dir / folder + "/A.G"), picture);
    EXPECT_EQ(list_dir(dir / folder), "A.G");
    EXPECT_EQ(list_dir(dir.path()), folder + " PIC.GIF");
}

// ---------------------------------------------------------------- fatal errors

TEST(pixnote, fatal_errors_leave_the_gif_as_it_was)
{
    // An empty `gif` means that no PIC.GIF is created for the row. The number in `err` tells which
    // read or check failed, so the same damage has one number when listing and another when the
    // stream is copied, such as 542 and 559 for a cut block.
    struct row {
        const char* name;
        std::string gif;
        std::vector<std::string> arguments;
        std::string err;
    };
    // The damaged files are built by cutting a well-formed header or image short, so what comes
    // before the cut is valid and the run gets as far as the intended step.
    const std::string head = gif_writer().header();
    const std::string image = gif_writer().image();
    // The PNG row has 16 bytes so that it passes the check for 13 and fails on its signature. The
    // cut comment announces 9 bytes and holds 3; its literal is split because "\x09abc" would be
    // read as a single hex escape. A literal with a zero byte needs an explicit length, hence the
    // 4 in the last delete row. /proc/self/mem can be opened, but reading it from address 0 fails,
    // which gives a read error rather than a missing file.
    const row rows[] = {
        {"missing GIF", "", {"-a", "MISSING", "NOTE"},
         "Error (line 333): Cannot open \"MISSING.GIF\" for input.\r\nMISSING.GIF is DIR/MISSING.GIF, which does not exist\r\n"},
        {"short header", "GIF89a\x01", {"-a", "PIC", "NOTE"},
         "Error (line 336): Read error from GIF file.\r\n\"PIC.GIF\" holds 7 bytes, fewer than the 13 of a GIF header\r\n"},
        {"not a GIF", "\x89PNG\r\n\x1a\nabcdefgh", {"-d", "PIC"}, "Error (line 341): \"PIC.GIF\" is not a GIF file.\r\n"},
        {"colour table cut short", head.substr(0, 20), {"-v", "PIC"}, "Error (line 346): Read error from GIF file.\r\n"},
        {"listed comment cut short", head + "\x21\xfe\x09" "abc", {"PIC"}, "Error (line 515): Read error from GIF file.\r\n"},
        {"skipped block cut short", head + image.substr(0, 14), {"PIC"}, "Error (line 542): Read error from GIF file.\r\n"},
        {"copied block cut short", head + image.substr(0, 14), {"-d", "PIC"}, "Error (line 559): Read error from GIF file.\r\n"},
        {"image start cut short, listing", head + image.substr(0, 6), {"PIC"}, "Error (line 583): Read error from GIF file.\r\n"},
        {"bad byte, listing", head + std::string(1, '\0'), {"PIC"}, "Error (line 597): Bad data in GIF stream.\r\n"},
        {"image start cut short, deleting", head + image.substr(0, 6), {"-ad", "PIC", "NOTE"}, "Error (line 616): Read error from GIF file.\r\n"},
        {"bad byte, deleting", head + image + std::string("!\xf9\x00X", 4), {"-d", "PIC"}, "Error (line 634): Bad data in GIF stream.\r\n"},
        {"comment file that fails", head + image, {"-a", "PIC", "/proc/self/mem"}, "Error (line 706): Read error from \"/PROC/SELF/MEM\".\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        write_file(dir / "NOTE", "Sunset");
        if (!r.gif.empty()) write_file(dir / "PIC.GIF", r.gif);
        // Taken before the run, since the files present differ between rows. The comparison at the
        // end then finds leftovers of a run that died halfway through its copy.
        std::string before = list_dir(dir.path());
        run_result result = pixnote(dir, r.arguments);
        EXPECT_EQ(result.status, 1);
        std::string err = r.err;
        if (std::size_t at = err.find("DIR/"); at != std::string::npos)
            err.replace(at, 3, std::filesystem::canonical(dir.path()).string());
        EXPECT_EQ(escaped(result.err), escaped(err));
        if (!r.gif.empty()) {
            EXPECT_EQ(read_file(dir / "PIC.GIF"), r.gif);
        }
        EXPECT_EQ(list_dir(dir.path()), before);
    }
}

// Runs pixnote with its standard output and error in files and a resource
// limit, as a nearly full disk or a small quota would have it.
run_result run_limited(const scratch_dir& dir, const std::vector<std::string>& arguments, int resource,
                       rlim_t limit)
{
    // The captured output goes to a directory of its own, so that it does not show up when a test
    // lists the directory pixnote worked in.
    scratch_dir outputs;
    std::string out_path = outputs / "out", err_path = outputs / "err";
    spawn_options options;
    options.directory = dir.path();
    // The index is the descriptor in the child: 1 is standard output and 2 standard error.
    options.files[1] = out_path;
    options.files[2] = err_path;
    // This runs in the child, so the limit never applies to the test program itself. Both the
    // resource limit and an ignored signal survive the exec and are in force when pixnote starts.
    options.in_child = [resource, limit] {
        // A write past the size limit then fails instead of killing the run.
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are set alike, so an unprivileged program cannot raise its own limit
        // again.
        rlimit value{limit, limit};
        // 125 is a status the callers do not expect, so a limit that could not be set fails the
        // test. _exit skips the exit handlers and buffered output inherited from the test program.
        if (::setrlimit(resource, &value) != 0) ::_exit(125);
    };
    int status = wait_for_end(spawn(PIXNOTE_PROGRAM, arguments, options));
    run_result result;
    result.status = status;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

TEST(pixnote, output_that_cannot_be_written_leaves_the_gif_as_it_was)
{
    // 13 bytes of header and 256 colours of 3 bytes each.
    const std::string big_head = gif_writer().header("89a", 640, 480, 0xF7);   // 781 bytes
    // Past the output's buffer, so that the writing meets the limit there.
    std::string long_comment(2 * platform::output_stream::large_buffer_size, 'c');
    // `limit` is the largest file size in bytes the run may write, and `error` the number expected
    // in its message.
    struct row {
        const char* name;
        std::string gif;
        std::vector<std::string> arguments;
        rlim_t limit;
        int error;
    };
    // Each limit places the failure at a different step. 500 is less than the 781 bytes of the
    // header. 100000 lets the header through and stops the copying of a long comment or a large
    // image. With 800, the header and the 10-byte block for "Sunset" come to 791, and the image
    // that follows goes past the limit, yet the output is so short that this shows only when it is
    // flushed.
    const row rows[] = {
        {"header", big_head + gif_writer().comment("x").image().trailer().bytes(), {"-d", "PIC"}, 500, 376},
        {"copy_rest", big_head + gif_writer().comment(long_comment).image().trailer().bytes(), {"-a", "PIC"},
         100000, 456},
        {"copied sub-blocks", big_head + gif_writer().comment("x").image(1500, 1500).trailer().bytes(), {"-d", "PIC"},
         100000, 562},
        {"the last bytes, flushed before the swap", big_head + gif_writer().image().trailer().bytes(),
         {"-a", "PIC", "NOTE"}, 800, 702},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        // Written by the test program, which has no limit, so the GIF itself may be larger than
        // the run is allowed to write.
        write_file(dir / "PIC.GIF", r.gif);
        write_file(dir / "NOTE", "Sunset");
        run_result result = run_limited(dir, r.arguments, RLIMIT_FSIZE, r.limit);
        EXPECT_EQ(result.status, 1);
        // The line beside the message says where and why.
        EXPECT_EQ(result.err, "Error (line " + std::to_string(r.error) +
                                  "): Write error on output.\r\nThe current directory is " + dir.path() +
                                  ", where the new copy cannot be written: file too large\r\n");
        EXPECT_EQ(read_file(dir / "PIC.GIF"), r.gif);
        EXPECT_EQ(list_dir(dir.path()), "NOTE PIC.GIF");
    }
}

TEST(pixnote, temporary_output_that_cannot_be_created_is_error_138)
{
    // A limit of 6 leaves the descriptors 0 to 5.
    scratch_dir dir;
    write_file(dir / "PIC.GIF", picture);
    // Room for the standard streams, the console streams' own descriptors
    // and the GIF, none for the output.
    run_result result = run_limited(dir, {"-d", "PIC"}, RLIMIT_NOFILE, 6);
    EXPECT_EQ(result.status, 1);
    // Behind the message, once the GIF is closed and a descriptor free:
    // where the copy was to go, and why it could not.
    EXPECT_EQ(result.err, "Error (line 138): Cannot open \"temporary\" for output.\r\nThe current directory is " +
                              std::filesystem::canonical(dir.path()).string() +
                              ", where no new file can be made: too many open files\r\n");
    EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
    EXPECT_EQ(list_dir(dir.path()), "PIC.GIF");
}

TEST(pixnote, a_comment_file_that_cannot_be_had_never_costs_the_old_comments)
{
    // Delete mode drops the old comments only for a new one that is there;
    // in add mode a file that is not there is skipped, one that is there
    // and cannot be opened is a fault.
    struct row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    // With a and d together an unavailable comment file is fatal, whether it is missing, on an
    // unmapped drive or a directory. With a alone only the missing file is skipped with status 0.
    // In the first row the GIF lies in PICS and the comment file has no path, so it is looked for
    // in the current directory, and the message names it without one.
    const row rows[] = {
        {"delete mode, no pixnote.sdi", {"-adv", "D:\\PICS\\PIC.GIF", "pixnote.sdi"}, 1,
         "Error (line 714): Could not open \"PIXNOTE.SDI\".\r\n"},
        {"delete mode, a missing drive's file", {"-ad", "PIC", "X:NOTE"}, 1,
         "Error (line 714): Could not open \"X:NOTE\".\r\n"
         "DOSDRIVE_X is not set: it names the directory of drive X:\r\n"},
        {"delete mode, a directory", {"-ad", "PIC", "FOLDER"}, 1,
         "Error (line 714): Could not open \"FOLDER\".\r\n\"FOLDER\" is DIR/FOLDER, which could not be opened: it is a directory\r\n"},
        {"add mode, a directory", {"-a", "PIC", "FOLDER"}, 1,
         "Error (line 714): Could not open \"FOLDER\".\r\n\"FOLDER\" is DIR/FOLDER, which could not be opened: it is a directory\r\n"},
        {"add mode, no pixnote.sdi", {"-a", "PIC", "pixnote.sdi"}, 0,
         "Could not open \"PIXNOTE.SDI\": skipping.\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        ASSERT_EQ(::mkdir((dir / "PICS").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "FOLDER").c_str(), 0755), 0);
        write_file(dir / "PIC.GIF", picture);
        write_file(dir / "PICS/PIC.GIF", picture);
        run_options options = in(dir);
        // Drive D: is the scratch directory itself, so D:\PICS\PIC.GIF is the copy in PICS while a
        // plain PIC is the one beside it.
        options.environment["DOSDRIVE_D"] = dir.path();
        // Removed explicitly, so that a DOSDRIVE_X set where the tests are run cannot turn the
        // unmapped drive into a real one.
        options.unset = {"DOSDRIVE_X"};
        run_result result = run(PIXNOTE_PROGRAM, r.arguments, options);
        EXPECT_EQ(result.status, r.status);
        std::string err = r.err;
        if (std::size_t at = err.find("DIR/"); at != std::string::npos)
            err.replace(at, 3, std::filesystem::canonical(dir.path()).string());
        EXPECT_EQ(escaped(result.err), escaped(err));
        if (r.status == 1) {
            EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
        } else {
            // In add mode the run completes without the new comment, so the GIF may be rewritten
            // but must still carry both old ones.
            expect_decodes(read_file(dir / "PIC.GIF"), {"old one", "old two"});
        }
        EXPECT_EQ(read_file(dir / "PICS/PIC.GIF"), picture);
        EXPECT_EQ(list_dir(dir.path()), "FOLDER PIC.GIF PICS");
        EXPECT_EQ(list_dir(dir / "PICS"), "PIC.GIF");
    }
}

TEST(pixnote, every_descriptor_used_up_is_a_message_never_a_lost_comment)
{
    // With each limit on open files in turn, the run fails where the limit
    // meets it (the GIF, the copy, the comment file), always with a message
    // and the GIF as it was, or it completes with the new comment: never a
    // delete without it, never a silent end.
    bool comment_refused = false;
    // 4 leaves one descriptor beyond the three standard streams. The range goes up step by step so
    // that the failure moves through the run without the test having to know how many descriptors
    // it holds at each point.
    for (rlim_t limit = 4; limit <= 12; ++limit) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " open files");
        scratch_dir dir;
        write_file(dir / "PIC.GIF", picture);
        write_file(dir / "NOTE", "Sunset");
        run_result result = run_limited(dir, {"-ad", "PIC", "NOTE"}, RLIMIT_NOFILE, limit);
        if (result.status == 0) {
            EXPECT_EQ(result.err, "");
            // Exactly the new comment: the old ones are deleted, and success without "Sunset"
            // would be the loss this test is about.
            expect_decodes(read_file(dir / "PIC.GIF"), {"Sunset"});
        } else {
            EXPECT_EQ(result.status, 1);
            // The first and the last occurrence are the same when the message appears once. They
            // also agree when it is absent, as both are then npos, so the next check is needed to
            // show that it is there.
            EXPECT_EQ(result.err.rfind("Error (line "), result.err.find("Error (line ")) << escaped(result.err);
            EXPECT_NE(result.err.find("Error (line "), std::string::npos) << escaped(result.err);
            EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
        }
        // Marks the limit at which the GIF and the copy could be opened but the comment file could
        // not. That is the case where old comments could be lost.
        if (result.err == "Error (line 714): Could not open \"NOTE\".\r\n\"NOTE\" is " +
                              std::filesystem::canonical(dir.path()).string() +
                              "/NOTE, which could not be opened: too many open files\r\n")
            comment_refused = true;
        EXPECT_EQ(list_dir(dir.path()), "NOTE PIC.GIF");
    }
    // Without this the loop could pass with runs that fail earlier or succeed, and never meet a
    // refused comment file.
    EXPECT_TRUE(comment_refused);
}

TEST(pixnote, a_comment_file_that_is_standard_output_is_skipped)
{
    // pixnote -av PIC C2.TXT >> C2.TXT: read while the echo grows it, the
    // file would never end.
    scratch_dir dir;
    write_file(dir / "PIC.GIF", picture);
    const std::string text(100000, 'c');
    write_file(dir / "C2.TXT", text);
    scratch_dir outputs;
    // Opened for appending and handed over as the child's standard output, which is what the shell
    // does for >>. The program then has the same file as its output and as a comment argument.
    int appended = ::open((dir / "C2.TXT").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appended, 0);
    spawn_options options;
    options.directory = dir.path();
    options.files[0] = "/dev/null";
    options.descriptors[1] = appended;
    options.files[2] = outputs / "err";
    int status = wait_for_end(spawn(PIXNOTE_PROGRAM, {"-av", "PIC", "C2.TXT"}, options));
    ::close(appended);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(outputs / "err"), "Could not open \"C2.TXT\": skipping.\r\n");
    // Only the size line and the count were appended. Had the file been read as a comment, its own
    // text would have been echoed behind the size line.
    EXPECT_EQ(read_file(dir / "C2.TXT"), text + "4x2x4\r\nNo comments added.\r\n");
    expect_decodes(read_file(dir / "PIC.GIF"), {"old one", "old two"});
    EXPECT_EQ(list_dir(dir.path()), "C2.TXT PIC.GIF");
}

TEST(pixnote, standard_output_to_a_full_disk_fails_the_run)
{
    struct row {
        std::vector<std::string> arguments;
        int status;
    };
    // Each failing row has something to print: a size line, a listing or counts. The last one
    // prints nothing, so the full device is never noticed and the add goes through.
    const row rows[] = {
        {{"-v", "PIC"}, 1},
        {{"PIC"}, 1},
        {{"-av", "PIC", "NOTE"}, 1},
        {{"-dv", "PIC"}, 1},
        {{"-a", "PIC", "NOTE"}, 0},   // nothing to print, nothing lost
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments[0]);
        scratch_dir dir;
        write_file(dir / "PIC.GIF", picture);
        write_file(dir / "NOTE", "Sunset");
        run_options options = in(dir);
        // Writes to /dev/full fail with "no space left on device", though opening it succeeds.
        options.output_file = "/dev/full";
        run_result result = run(PIXNOTE_PROGRAM, r.arguments, options);
        EXPECT_EQ(result.status, r.status);
        if (r.status == 1) {
            EXPECT_EQ(result.err, "Error (line 704): Write error on output.\r\n");
            // This holds for the add and delete rows too: the error on standard output has to be
            // found before the new copy takes the GIF's place, not when the program ends.
            EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
        } else {
            EXPECT_EQ(read_file(dir / "PIC.GIF"), header_89a + gif_writer().comment("Sunset").bytes() + stream);
        }
        EXPECT_EQ(list_dir(dir.path()), "NOTE PIC.GIF");
    }
}

// ---------------------------------------------------------------- the swap

TEST(pixnote, a_name_that_matches_two_files_is_refused_and_both_stay)
{
    // Two spellings of one DOS name: no file is guessed for a rewrite,
    // nothing changes.
    scratch_dir dir;
    // The two names differ only in case, so the test needs a file system that tells them apart. On
    // another one the second write would replace the first file.
    write_file(dir / "PIC.GIF", picture);
    write_file(dir / "pic.gif", "the other spelling");
    write_file(dir / "NOTE", "Sunset");
    // The first list spells out its type so that the loop can deduce what it runs over; the second
    // is converted to match. Both runs use one directory, as the first must leave nothing changed.
    // "pic" leads to the same message as "PIC.GIF" because the name is completed and upper-cased
    // first.
    for (std::vector<std::string> arguments : {std::vector<std::string>{"-d", "PIC.GIF"}, {"-a", "pic", "NOTE"}}) {
        SCOPED_TRACE(arguments[0]);
        run_result result = pixnote(dir, arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Error (line 333): Cannot open \"PIC.GIF\" for input.\r\n"
                              "\"PIC.GIF\" is ambiguous: PIC.GIF and pic.gif differ only in case\r\n");
        EXPECT_EQ(list_dir(dir.path()), "NOTE PIC.GIF pic.gif");
        EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
        EXPECT_EQ(read_file(dir / "pic.gif"), "the other spelling");
    }
    // A listing too: even the entry spelled as the upper-cased name is,
    // PIC.GIF, is not guessed beside the other.
    run_result listed = pixnote(dir, {"-v", "Pic.Gif"});
    EXPECT_EQ(listed.status, 1);
    // Not even the size line that -v asks for may appear, since no file was chosen to be read.
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(listed.err, "Error (line 333): Cannot open \"PIC.GIF\" for input.\r\n"
                          "\"PIC.GIF\" is ambiguous: PIC.GIF and pic.gif differ only in case\r\n");
    // Spelled as none of them, the name is ambiguous for a listing too.
    ASSERT_EQ(std::rename((dir / "PIC.GIF").c_str(), (dir / "Pic.Gif").c_str()), 0);
    // Now the argument matches neither entry exactly. The message names the files as they are
    // spelled on disk, Pic.Gif and pic.gif.
    run_result neither = pixnote(dir, {"-v", "PIC.GIF"});
    EXPECT_EQ(neither.status, 1);
    EXPECT_EQ(neither.err, "Error (line 333): Cannot open \"PIC.GIF\" for input.\r\n"
                           "\"PIC.GIF\" is ambiguous: Pic.Gif and pic.gif differ only in case\r\n");
}

TEST(pixnote, a_comment_file_that_matches_two_files_is_refused)
{
    // A fresh pixnote.sdi beside a stale PIXNOTE.SDI: neither is embedded,
    // and the run says so with status 1 rather than go on without it.
    scratch_dir dir;
    write_file(dir / "PIC.GIF", picture);
    // The contents differ, so if one of the two were embedded after all, the changed GIF would
    // show which.
    write_file(dir / "PIXNOTE.SDI", "stale");
    write_file(dir / "pixnote.sdi", "fresh");
    run_result result = pixnote(dir, {"-a", "PIC", "pixnote.sdi"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error (line 714): Could not open \"PIXNOTE.SDI\".\r\n"
                          "\"PIXNOTE.SDI\" is ambiguous: PIXNOTE.SDI and pixnote.sdi differ only in case\r\n");
    EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
    EXPECT_EQ(list_dir(dir.path()), "PIC.GIF PIXNOTE.SDI pixnote.sdi");
}

// ---------------------------------------------------------------- a big picture

TEST(pixnote, comment_longer_than_the_buffer_round_trips)
{
    scratch_dir dir;
    // 33368 characters, more than one buffer of 32768. In the GIF this takes 131 sub-blocks, 130
    // full ones of 255 and a last one of 218.
    std::string text(32768 + 600, 'x');
    // A 'y' at each seventh place makes lost or repeated pieces visible. Neither 32768 nor 255 is
    // a multiple of 7, so dropping a whole buffer or a whole sub-block shifts the pattern instead
    // of leaving it looking the same.
    for (std::size_t i = 0; i < text.size(); i += 7) text[i] = 'y';
    write_file(dir / "PIC.GIF", picture);
    write_file(dir / "NOTE", text);
    EXPECT_EQ(pixnote(dir, {"-a", "PIC", "NOTE"}).status, 0);
    std::string after = read_file(dir / "PIC.GIF");
    expect_decodes(after, {text, "old one", "old two"});
    // The listing has to return the long text unbroken too. It has no line feeds, so the output
    // equals the file's text.
    run_result listed = pixnote(dir, {"PIC"});
    EXPECT_EQ(listed.out, text + "old oneold two");
    // Works on the GIF the add has just written, so the long comment must also be recognised and
    // skipped as a whole when it is deleted.
    EXPECT_EQ(pixnote(dir, {"-d", "PIC"}).status, 0);
    expect_decodes(read_file(dir / "PIC.GIF"), {});
}

}  // namespace

TEST(pixnote, a_failed_open_says_where_and_why_behind_the_message)
{
    // DIR is the scratch directory, which drive D: maps to unless the row
    // maps it elsewhere (a file, here).
    struct row {
        const char* what;
        std::vector<std::string> arguments;
        std::string drive;   // DOSDRIVE_D below DIR
        std::string err;
    };
    const std::string cannot = "Error (line 333): Cannot open \"";
    // A drive must lead to a directory, and D: alone becomes the name ".GIF" there. For
    // D:SUBPIC.GIF the run finds that SUB and PIC.GIF together name an existing file and can offer
    // the quoted spelling; for the longer name no split fits and the hint stays general. In the
    // batch form the second picture is still tried after the first has failed.
    const row rows[] = {
        {"a drive that names a file", {"D:\\PIC.GIF"}, "/PIC.GIF",
         cannot + "D:\\PIC.GIF\" for input.\r\nD: is DIR/PIC.GIF, which is not a directory\r\n"},
        {"a drive alone takes no quotes", {"D:"}, "", cannot + "D:.GIF\" for input.\r\nD:.GIF is DIR/.GIF, which does not exist\r\n"},
        {"backslashes taken out, the file found", {"D:SUBPIC.GIF"}, "",
         cannot + "D:SUBPIC.GIF\" for input.\r\n\"D:SUBPIC.GIF\" names nothing: the shell took out the backslashes "
                  "that were not quoted; quoted, it is \"D:\\SUB\\PIC.GIF\"\r\n"},
        {"backslashes taken out of a long name", {"D:SUBLONGERNAMEX.GIF"}, "",
         cannot + "D:SUBLONGERNAMEX.GIF\" for input.\r\n\"D:SUBLONGERNAMEX.GIF\" names nothing.  Typed with "
                  "backslashes, a name needs quotes, \"D:\\PICS\\NAME.GIF\": the shell takes out the ones that are "
                  "not quoted\r\n"},
        // In the batch form both kinds of hint come in one place, each with the picture's name.
        {"the batch form", {"-m", "D:\\SUB", "D:\\SHORT"}, "",
         "D:\\SUB: " + cannot + "D:\\SUB.GIF\" for input.\r\nD:\\SUB: \"D:\\SUB.GIF\" is DIR/SUB.GIF, which could "
         "not be opened: it is a directory\r\nD:\\SHORT: Error (line 336): Read error from GIF file.\r\nD:\\SHORT: "
         "\"D:\\SHORT.GIF\" holds 7 bytes, fewer than the 13 of a GIF header\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir / "PIC.GIF", picture);
        // 7 bytes, so that the batch row gets past opening the file and fails on its header.
        write_file(dir / "SHORT.GIF", "GIF89a\x01");
        ASSERT_EQ(::mkdir((dir / "SUB").c_str(), 0755), 0);
        // A directory with a GIF's name: D:\SUB gets the extension added and so meets this one,
        // not the folder SUB.
        ASSERT_EQ(::mkdir((dir / "SUB.GIF").c_str(), 0755), 0);
        // This is the file that makes the hint for D:SUBPIC.GIF possible.
        write_file(dir / "SUB/PIC.GIF", picture);
        const std::string home = std::filesystem::canonical(dir.path()).string();
        run_options options = in(dir);
        // An empty `drive` maps D: to the scratch directory, and "/PIC.GIF" maps it to a regular
        // file.
        options.environment["DOSDRIVE_D"] = home + r.drive;
        run_result result = run(PIXNOTE_PROGRAM, r.arguments, options);
        EXPECT_EQ(result.status, 1);
        std::string err = r.err;
        // Replaces the placeholder wherever it occurs. A row without it, such as the one for
        // SUBPIC.GIF, passes through unchanged.
        for (std::size_t at; (at = err.find("DIR/")) != std::string::npos;) err.replace(at, 3, home);
        EXPECT_EQ(escaped(result.err), escaped(err));
        EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
    }
}
