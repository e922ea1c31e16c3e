// jotter fed from a file or a pipe, as a batch file runs it: nothing is
// echoed, a line ends at CR or LF, and Enter at the confirmation is either.
#include "gif_writer.h"
#include "run.h"
#include "scratch.h"
#include "spawn.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

using namespace test_support;

namespace {

const std::string banner = "\r\nJOTTER v2.0  Compiled Jan 20 1992";
// 62 bytes in CP437: a corner, sixty line pieces and a corner.
const std::string box_top = "\xDA" + std::string(60, '\xC4') + "\xBF";
const std::string confirmation =
    "\r\n\r\n<enter> - Accept & store comment\r\n <esc>  - Abort & return to DOS      ";

// The entry screen up to the line input, as a redirected standard output
// receives it: no clearing sequence, CP437 box bytes, CR LF line ends.
std::string entry_screen(const std::string& name, int left, const std::string& tag)
{
    // In these tests left is 59 less the tag's length: 640x480x256 has 11 characters and leaves
    // 48. No line end follows the tag, since the typing starts there.
    return banner + "\r\n\r\n                    " + name + "\r\n\r\n  Continue description - " +
           std::to_string(left) + " more characters.\r\n\r\n" + box_top + "\r\n " + tag + " ";
}

// The packed byte 0xF7 has the table bit set and 7 in its low bits, so the tag built from this GIF
// ends in 256 colours.
std::string gif_640x480() { return gif_writer().header("89a", 640, 480, 0xF7).image().trailer(); }

run_result run_jotter(const scratch_dir& dir, const std::vector<std::string>& arguments,
                      const std::string& keys)
{
    run_options options;
    options.directory = dir.path();
    options.input = keys;
    // Maps drive D: to the scratch directory, so a DOS path such as D:\OLD.DIR\PIC.GIF is looked
    // up below it.
    options.environment["DOSDRIVE_D"] = dir.path();
    return run(JOTTER_PROGRAM, arguments, options);
}

}  // namespace

TEST(jotter_batch, stores_the_editor_form)
{
    scratch_dir dir;
    write_file(dir / "PIC.GIF", gif_640x480());
    // The percent signs must come through as text, not as format directives, and the outer spaces
    // must stay. The stored file gets no line end.
    run_result result = run_jotter(dir, {"pic"}, "  50% off %s %d  \r\n\r\n");
    EXPECT_EQ(result.status, 0);
    // Written out in full, not built by entry_screen, so this test also checks the wording that
    // helper supplies to the others.
    EXPECT_EQ(escaped(result.out),
              escaped("\r\nJOTTER v2.0  Compiled Jan 20 1992\r\n\r\n                    PIC.GIF\r\n\r\n"
                      "  Continue description - 48 more characters.\r\n\r\n"
                      "\xDA" + std::string(60, '\xC4') + "\xBF\r\n 640x480x256 "
                      "\r\n\r\n<enter> - Accept & store comment\r\n <esc>  - Abort & return to DOS      "));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir / "pixnote.sdi"), "  50% off %s %d  ");
    EXPECT_EQ(read_file(dir / "PIC.GIF"), gif_640x480());
}

TEST(jotter_batch, line_ends_and_confirmation_keys)
{
    const std::string old = "the description stored before";
    struct row {
        const char* what;
        std::string keys;
        int status;
        std::optional<std::string> stored;   // nothing: the old file stays
    };
    const row rows[] = {
        {"CR LF, CR LF", "Sunset\r\n\r\n", 0, "Sunset"},
        {"LF, LF", "Sunset\n\n", 0, "Sunset"},
        {"CR, CR", "Sunset\r\r", 0, "Sunset"},
        {"LF then CR", "Sunset\n\r", 0, "Sunset"},
        {"other keys ignored", "Sunset\r\nxy \x08q\r\n", 0, "Sunset"},
        {"empty description", "\r\n\r\n", 0, ""},
        {"past the maximum is dropped", std::string(50, 'a') + "\r\n\r\n", 0, std::string(48, 'a')},
        {"Esc", "Sunset\r\x1b", 1, std::nullopt},
        {"Esc after CR LF, not the LF", "Sunset\r\n\x1b\r", 1, std::nullopt},
        // At the confirmation an escape sequence is one other key, as on a
        // terminal; an ESC followed by anything but '[' or 'O' is Esc.
        {"arrow up at the confirmation", "new\r\x1b[A\r", 0, "new"},
        {"F1 at the confirmation", "new\r\x1bOP\r", 0, "new"},
        {"F5 at the confirmation", "new\r\x1b[15~\r", 0, "new"},
        {"shift arrow, then Esc", "new\r\x1b[1;2C\x1b", 1, std::nullopt},
        {"Esc before a letter", "new\r\x1bx\r", 1, std::nullopt},
        {"Ctrl-C in the line", "Sun\x03set\r\r", 1, std::nullopt},
        {"Ctrl-C at the confirmation", "Sunset\r\x03\r", 1, std::nullopt},
        // As ECHO Sunset| JOTTER feeds it: the line, without the Enter that
        // confirms it, which a line on standard error says.
        {"input ends at the confirmation", "Sunset\r\n", 1, std::nullopt},
        {"input ends in the line", "Sunset", 1, std::nullopt},
        {"no input at all", "", 1, std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir / "PIC.GIF", gif_640x480());
        write_file(dir / "pixnote.sdi", old);
        run_result result = run_jotter(dir, {"PIC.GIF"}, r.keys);
        EXPECT_EQ(result.status, r.status);
        const bool ended_at_the_confirmation = std::string(r.what) == "input ends at the confirmation";
        EXPECT_EQ(result.err, ended_at_the_confirmation
                                  ? "jotter: the input ended before the Enter that confirms the description; "
                                    "nothing stored (feed the description, then an empty line)\r\n"
                                  : "");
        EXPECT_EQ(read_file(dir / "pixnote.sdi"), r.stored.value_or(old));
    }
}

TEST(jotter_batch, refusals_before_the_line_input)
{
    // Sixty letters are within the limit of 63 as typed, but .GIF is added to a name without a dot
    // and makes 64.
    const std::string long_name(60, 'A');
    struct row {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        std::string out;
    };
    // Names are judged before the banner is printed, files after it, so the expected output tells
    // at which stage a run stopped. A dot anywhere, even in a directory, keeps .GIF from being
    // added.
    const row rows[] = {
        {"no argument", {}, 0, ""},
        {"not a GIF name", {"PIC.JPG"}, 1, "\r\nOnly .GIF Files!"},
        {"a dot in the directory", {"D:\\NEW.DIR\\PIC"}, 1, "\r\nOnly .GIF Files!"},
        {"a dot in the parent", {"..\\PIC"}, 1, "\r\nOnly .GIF Files!"},
        {"name too long", {long_name}, 1, "\r\nFile name too long -- 63 characters at most!"},
        {"missing file", {"missing"}, 1, banner + "\r\nCannot open MISSING.GIF.\r\n"},
        {"empty file", {"EMPTY"}, 1, banner + "\r\n? -- Invalid GIF file!!\r\n"},
        {"first byte not G", {"JPEG.GIF"}, 1, banner + "\r\n? -- Invalid GIF file!!\r\n"},
        {"G but shorter than the header", {"SHORT.GIF"}, 1, banner + "\r\n? -- Invalid GIF file!!\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir / "EMPTY.GIF", "");
        write_file(dir / "JPEG.GIF", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11));
        // Ten bytes, one short of the packed byte at offset 10 that the colour count is read from.
        write_file(dir / "SHORT.GIF", std::string("GIF89a\x80\x02\xE0\x01", 10));
        write_file(dir / "PIC.JPG", gif_640x480());
        // These keys would store a description if they were accepted, so a missing pixnote.sdi
        // shows the refusal came first.
        run_result result = run_jotter(dir, r.arguments, "Sunset\r\r");
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(escaped(result.out), escaped(r.out));
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(file_exists(dir / "pixnote.sdi"));
    }
}

TEST(jotter_batch, names_and_tags_on_the_screen)
{
    struct row {
        const char* what;
        std::string on_disk;        // the file's name in the scratch directory
        std::string header;
        std::string argument;
        std::string shown;
        int left;
        std::string tag;
    };
    // Sizes are stored low byte first: 0x40 0x9C is 0x9C40, 40000. 0x77 lacks the table bit and so
    // means 2 colours, while 0x83 means 2 << 3 = 16. Each file is a header alone; the two spelled
    // out here show that eleven bytes are enough.
    const row rows[] = {
        {"lower-case file, bare name", "pic.gif", gif_writer().header("89a", 320, 200, 0x83), "pic",
         "PIC.GIF", 49, "320x200x16"},
        {"no colour table: 2 colours, as pixnote -v writes", "BIG.GIF", std::string("GIF87a\x40\x9C\x30\x75\x77", 11),
         "big.gif", "BIG.GIF", 46, "40000x30000x2"},
        {"any five bytes after G", "ODD.GIF", std::string("G?\0\0\0\0\x01\x00\x01\x00\x80", 11), "ODD",
         "ODD.GIF", 54, "1x1x2"},
        {"dot in a directory with .GIF", "old.dir/pic.gif", gif_writer().header("89a", 640, 480, 0xF7),
         "D:\\OLD.DIR\\PIC.GIF", "D:\\OLD.DIR\\PIC.GIF", 48, "640x480x256"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        ::mkdir((dir / "old.dir").c_str(), 0755);
        write_file(dir / r.on_disk, r.header);
        run_result result = run_jotter(dir, {r.argument, "ignored.gif"}, "Hello\r\r");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(escaped(result.out), escaped(entry_screen(r.shown, r.left, r.tag) + confirmation));
        EXPECT_EQ(read_file(dir / "pixnote.sdi"), "Hello");
        EXPECT_EQ(read_file(dir / r.on_disk), r.header);
    }
}

TEST(jotter_batch, pixnote_sdi_that_cannot_be_opened)
{
    // Said before the entry screen, so no description is typed for nothing.
    // Root passes permission bits, so a directory stands in the file's way;
    // a FIFO is refused without waiting on it.
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a directory");
        scratch_dir dir;
        write_file(dir / "PIC.GIF", gif_640x480());
        if (fifo) {
            ASSERT_EQ(::mkfifo((dir / "pixnote.sdi").c_str(), 0644), 0);
        } else {
            ASSERT_EQ(::mkdir((dir / "pixnote.sdi").c_str(), 0755), 0);
        }
        run_result result = run_jotter(dir, {"PIC"}, "Sunset\r\r");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(escaped(result.out), escaped(banner + "\r\n\r\nError: can't open DESC.SDI."));
        // The hint names where the file was looked for.
        EXPECT_EQ(result.err, "\"pixnote.sdi\" is " + std::filesystem::canonical(dir.path()).string() +
                                  "/pixnote.sdi, which could not be opened: " +
                                  (fifo ? "it is not a regular file\r\n" : "it is a directory\r\n"));
        EXPECT_EQ(list_dir(dir.path()), "PIC.GIF pixnote.sdi");
    }
}

TEST(jotter_batch, pixnote_sdi_that_cannot_be_written)
{
    // A size limit lets the new file be made but not written: the old
    // description stays, and nothing is left beside it.
    scratch_dir dir;
    write_file(dir / "PIC.GIF", gif_640x480());
    write_file(dir / "pixnote.sdi", "old");
    // The keys lie in a directory of their own, so that the listing at the end shows only what
    // jotter left.
    scratch_dir keys;
    write_file(keys / "keys", "Sunset\r\r");
    // The screen goes into a pipe, which the limit does not touch; it holds
    // far less than a pipe's buffer, so it is read after the end.
    int screen[2];
    ASSERT_EQ(::pipe(screen), 0);
    spawn_options options;
    options.directory = dir.path();
    options.files[0] = keys / "keys";
    options.descriptors[1] = screen[1];
    options.files[2] = "/dev/null";
    // An ignored signal and a resource limit both survive exec. With SIGXFSZ ignored, a write past
    // two bytes fails with an error instead of killing the process, so jotter can report it;
    // Sunset needs six. The status 125 cannot be mistaken for the expected 1.
    options.in_child = [] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit value{2, 2};
        if (::setrlimit(RLIMIT_FSIZE, &value) != 0) ::_exit(125);
    };
    EXPECT_EQ(wait_for_end(spawn(JOTTER_PROGRAM, {"PIC"}, options)), 1);
    ::close(screen[1]);
    std::string shown;
    char buffer[4096];
    // read reports the end only once all write ends are closed, the parent's own included, hence
    // the close before the loop.
    for (ssize_t got; (got = ::read(screen[0], buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<std::size_t>(got));
    ::close(screen[0]);
    EXPECT_EQ(escaped(shown),
              escaped(entry_screen("PIC.GIF", 48, "640x480x256") + confirmation +
                      "\r\n\r\nError: can't write DESC.SDI."));
    EXPECT_EQ(read_file(dir / "pixnote.sdi"), "old");
    EXPECT_EQ(list_dir(dir.path()), "PIC.GIF pixnote.sdi");
}

TEST(jotter_batch, screen_that_cannot_be_written_stores_nothing)
{
    scratch_dir dir;
    write_file(dir / "PIC.GIF", gif_640x480());
    write_file(dir / "pixnote.sdi", "old");
    run_options options;
    options.directory = dir.path();
    options.input = "Sunset\r\r";
    // Every write to /dev/full fails for want of space, so the prompts never reach the user; Enter
    // at an unseen confirmation must not replace the old text.
    options.output_file = "/dev/full";
    run_result result = run(JOTTER_PROGRAM, {"PIC"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "\r\njotter: cannot write to standard output.\r\n");
    EXPECT_EQ(read_file(dir / "pixnote.sdi"), "old");
}
