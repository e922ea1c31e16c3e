// jotter in a node's directory as a board runs it: pixnote.sdi a link, spelled
// in capitals, written by two nodes' runs at once while pixnote -a reads it,
// and a hang-up at any moment of the store.  Whatever happens, pixnote.sdi
// holds one whole description, the old one or a new one, and nothing is left
// beside it.
#include "gif_decode.h"
#include "gif_writer.h"
#include "scratch.h"
#include "spawn.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <map>

using namespace test_support;

namespace {

std::string gif_640x480() { return gif_writer().header("89a", 640, 480, 0xF7).comment("old").image().trailer(); }

// jotter PIC in `directory`, typing `description` and Enter twice.
pid_t start_jotter(const std::string& directory, const std::string& keys_file)
{
    spawn_options options;
    options.directory = directory;
    options.files[0] = keys_file;
    options.files[1] = options.files[2] = "/dev/null";
    return spawn(JOTTER_PROGRAM, {"PIC"}, options);
}

std::string keys_for(const scratch_dir& keys, const std::string& name, const std::string& description)
{
    write_file(keys / name, description + "\r\r");
    return keys / name;
}

}  // namespace

TEST(jotter_board, a_linked_pixnote_sdi_is_replaced_not_written_through)
{
    // Run as root, writing through the link would overwrite any file.
    scratch_dir dir, elsewhere;
    write_file(dir / "PIC.GIF", gif_640x480());
    write_file(elsewhere / "precious", "not a description");
    ASSERT_EQ(::symlink((elsewhere / "precious").c_str(), (dir / "pixnote.sdi").c_str()), 0);
    scratch_dir keys;
    EXPECT_EQ(wait_for_end(start_jotter(dir.path(), keys_for(keys, "k", "Sunset"))), 0);
    EXPECT_EQ(read_file(elsewhere / "precious"), "not a description");
    struct stat info;
    ASSERT_EQ(::lstat((dir / "pixnote.sdi").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(read_file(dir / "pixnote.sdi"), "Sunset");
    EXPECT_EQ(list_dir(dir.path()), "PIC.GIF pixnote.sdi");
}

TEST(jotter_board, the_file_keeps_its_spelling_and_mode)
{
    scratch_dir dir;
    write_file(dir / "PIC.GIF", gif_640x480());
    write_file(dir / "PIXNOTE.SDI", "an older and longer description");
    ASSERT_EQ(::chmod((dir / "PIXNOTE.SDI").c_str(), 0640), 0);
    scratch_dir keys;
    EXPECT_EQ(wait_for_end(start_jotter(dir.path(), keys_for(keys, "k", "Sunset"))), 0);
    EXPECT_EQ(list_dir(dir.path()), "PIC.GIF PIXNOTE.SDI");
    EXPECT_EQ(read_file(dir / "PIXNOTE.SDI"), "Sunset");
    struct stat info;
    ASSERT_EQ(::stat((dir / "PIXNOTE.SDI").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(jotter_board, two_runs_at_once_and_a_reader_meet_only_whole_descriptions)
{
    // Two nodes' jotter in one directory, and pixnote -a embedding
    // pixnote.sdi meanwhile: the file ends as one of the two, and the
    // comment embedded is the description that was there before or one of
    // the two, never a mix, a part or nothing.
    const std::string one = "A long description typed at node one", two = "Short two";
    scratch_dir keys;
    const std::string keys_one = keys_for(keys, "one", one), keys_two = keys_for(keys, "two", two);
    std::map<std::string, int> ends;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scratch_dir dir;
        // The reader embeds into a GIF of its own: the jotter runs read
        // PIC.GIF, which a rewrite would take away for a moment.
        write_file(dir / "PIC.GIF", gif_640x480());
        write_file(dir / "OTHER.GIF", gif_640x480());
        const std::string before = round % 2 ? one : "the description before";
        write_file(dir / "pixnote.sdi", before);
        spawn_options quiet;
        quiet.directory = dir.path();
        quiet.files[0] = quiet.files[1] = quiet.files[2] = "/dev/null";
        pid_t first = start_jotter(dir.path(), keys_one);
        pid_t reader = spawn(PIXNOTE_PROGRAM, {"-a", "OTHER", "pixnote.sdi"}, quiet);
        pid_t second = start_jotter(dir.path(), keys_two);
        EXPECT_EQ(wait_for_end(first), 0);
        EXPECT_EQ(wait_for_end(second), 0);
        EXPECT_EQ(wait_for_end(reader), 0);
        const std::string stored = read_file(dir / "pixnote.sdi");
        EXPECT_TRUE(stored == one || stored == two) << escaped(stored);
        ++ends[stored];
        EXPECT_EQ(read_file(dir / "PIC.GIF"), gif_640x480());
        decoded_gif after = decode_gif(read_file(dir / "OTHER.GIF"));
        ASSERT_TRUE(after.ok) << after.error;
        ASSERT_EQ(after.comments.size(), 2u);
        const std::string& embedded = after.comments[0];
        EXPECT_TRUE(embedded == before || embedded == one || embedded == two) << escaped(embedded);
        EXPECT_EQ(list_dir(dir.path()), "OTHER.GIF PIC.GIF pixnote.sdi");
    }
    std::printf("pixnote.sdi after 60 rounds: the long one %d times, the short one %d times\n", ends[one], ends[two]);
}

namespace {

const std::string confirmation = "<esc>  - Abort & return to DOS      ";

// jotter PIC typing `keys_file`, hung up `nanoseconds` after it starts or,
// with `after_confirmation`, after the confirmation is on the screen, where
// the store begins.  Its exit status.
int hung_up(const std::string& directory, const std::string& keys_file, long nanoseconds, bool after_confirmation)
{
    int screen[2];
    if (::pipe(screen) != 0) return -1;
    spawn_options options;
    options.directory = directory;
    options.files[0] = keys_file;
    options.descriptors[1] = screen[1];
    options.files[2] = "/dev/null";
    pid_t child = spawn(JOTTER_PROGRAM, {"PIC"}, options);
    ::close(screen[1]);
    std::string shown;
    char buffer[4096];
    while (after_confirmation && shown.find(confirmation) == std::string::npos) {
        ssize_t got = ::read(screen[0], buffer, sizeof buffer);
        if (got <= 0) break;
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    timespec pause{nanoseconds / 1000000000, nanoseconds % 1000000000};
    ::nanosleep(&pause, nullptr);
    ::kill(child, SIGHUP);
    // The screen's pipe stays open until the end: a write to it must not
    // stop the run in place of the hang-up.
    int status = wait_for_end(child);
    ::close(screen[0]);
    return status;
}

}  // namespace

TEST(jotter_board, a_hang_up_at_any_moment_leaves_the_old_or_the_new_description)
{
    // Half the hang-ups spread over a whole run and a little past it, half
    // from the moment the store begins to past its end.
    const std::string old_text = "The description stored before, longer than the new";
    const std::string new_text = "Sunset";
    scratch_dir keys;
    const std::string keys_file = keys_for(keys, "k", new_text);
    double run_seconds = 0;
    {
        scratch_dir dir;
        write_file(dir / "PIC.GIF", gif_640x480());
        auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(wait_for_end(start_jotter(dir.path(), keys_file)), 0);
        run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    std::map<std::string, int> seen;
    const int runs = 150;
    for (int run = 0; run < 2 * runs; ++run) {
        const bool at_store = run >= runs;
        const long nanoseconds = at_store ? 2000L * (run - runs) : static_cast<long>(run_seconds * 1.2e9 * run / runs);
        SCOPED_TRACE("hang-up " + std::to_string(nanoseconds / 1000) + " us after " +
                     (at_store ? "the confirmation" : "the start"));
        scratch_dir dir;
        write_file(dir / "PIC.GIF", gif_640x480());
        write_file(dir / "pixnote.sdi", old_text);
        int status = hung_up(dir.path(), keys_file, nanoseconds, at_store);
        const std::string stored = read_file(dir / "pixnote.sdi");
        EXPECT_TRUE(stored == old_text || stored == new_text) << escaped(stored);
        EXPECT_EQ(list_dir(dir.path()), "PIC.GIF pixnote.sdi");
        EXPECT_TRUE(status == 0 || status == 128 + SIGHUP) << status;
        ++seen[(stored == new_text ? "new" : stored == old_text ? "old" : "other") +
               std::string(status == 0 ? ", ended" : ", hung up")];
    }
    std::string tally;
    for (auto& [state, count] : seen) tally += "  " + state + ": " + std::to_string(count) + "\n";
    std::printf("one run %.1f ms; after %d hang-ups:\n%s", run_seconds * 1000, 2 * runs, tally.c_str());
    // Hang-ups landed before the store and while the run was storing.
    EXPECT_GT(seen["old, hung up"], 0);
    EXPECT_GT(seen["new, hung up"], 0);
}

// A node directory where the description could be written but not put in
// place: the store's first step fails before the screen, so nothing is
// typed for nothing, and nothing is left behind.
TEST(jotter_board, a_directory_that_refuses_the_store_is_found_before_the_screen)
{
    struct row {
        const char* name;
        bool sticky;   // a sticky directory, the run another user's: else append-only
    };
    for (const row& r : {row{"sticky, another user's pixnote.sdi", true}, row{"append-only", false}}) {
        SCOPED_TRACE(r.name);
        scratch_dir dir, keys;
        write_file(dir / "PIC.GIF", gif_640x480());
        write_file(dir / "pixnote.sdi", "the old one");
        int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        int flags = 0;
        if (r.sticky) {
            // Writable by all: only the directory's rule stands in the way.
            ASSERT_EQ(::chmod((dir / "pixnote.sdi").c_str(), 0666), 0);
            ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
        } else {
            int append_only = flags | FS_APPEND_FL;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || ::ioctl(fd, FS_IOC_SETFLAGS, &append_only) != 0) {
                ::close(fd);
                GTEST_SKIP() << "the append-only flag needs root and a file system that keeps it";
            }
        }
        spawn_options options;
        options.directory = dir.path();
        options.files[0] = keys_for(keys, "k", "Sunset");
        options.files[1] = keys / "out";
        options.files[2] = keys / "err";
        if (r.sticky) {
            if (::geteuid() != 0) GTEST_SKIP() << "another user's run needs root";
            options.in_child = [] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
            };
        }
        scratch_dir tools;
        int status = wait_for_end(spawn(runnable_by_anyone(JOTTER_PROGRAM, tools), {"PIC"}, options));
        if (!r.sticky) ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
        EXPECT_EQ(status, 1);
        std::string out = read_file(keys / "out");
        EXPECT_NE(out.find("Error: can't open DESC.SDI."), std::string::npos) << out;
        EXPECT_EQ(out.find("Sunset"), std::string::npos) << "the screen took the keys";
        EXPECT_NE(read_file(keys / "err").find("no new file can be made"), std::string::npos) << read_file(keys / "err");
        EXPECT_EQ(read_file(dir / "pixnote.sdi"), "the old one");
        EXPECT_EQ(list_dir(dir.path()), "PIC.GIF pixnote.sdi");
    }
}
