// pixnote on a board's own file system: the board's files owned by a
// service user, links in the file areas, several nodes at once, names made
// by uploaders, jobs started from cron with their streams closed.  Each
// case runs the built program and looks at the files it leaves.
#include "gif_decode.h"
#include "gif_writer.h"
#include "run.h"
#include "scratch.h"
#include "spawn.h"
#include "platform/this_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using namespace test_support;

namespace {

// Runs the built program on small GIFs in scratch directories and judges it by exit status,
// messages and the files left behind. Pictures are put together as byte strings, so many expected
// results are just another concatenation of the same parts. The pixnote helper runs the program to
// its end and returns status and output; start only launches it, for runs that need closed
// descriptors, a known process number, a signal or a second run beside them, and wait_for_end then
// collects the status. Comparing list_dir with a fixed text shows that no working file stays
// behind.
const std::string header_87a = gif_writer().header("87a", 4, 2, 0x81);
const std::string header_89a = gif_writer().header("89a", 4, 2, 0x81);
const std::string frames = gif_writer().graphic_control().image(4, 2, 0, 0).image(4, 2, 0x80, 1).trailer();
// Uses frames, and picture uses this, so the order of the definitions matters: these constants are
// initialized from top to bottom.
const std::string commented = gif_writer().comment("old one").bytes() + frames;
const std::string picture = header_87a + commented;

// The expected result of adding one comment to picture: the header goes from 87a to 89a, the
// version that brought comment blocks, and the new comment stands ahead of "old one".
std::string with_comment(const std::string& text) { return header_89a + gif_writer().comment(text).bytes() + commented; }

// A run of pixnote in `directory` as a batch job starts it: some standard
// descriptors closed, the others on files of the test's.  `arguments` gets
// the run's process number, for names that hold it.
struct job {
    std::string directory;
    std::function<std::vector<std::string>(int process_number)> arguments;
    std::vector<int> closed;
    // start only asks whether this is empty; the wrapper and its options are fixed there.
    std::string prefix;   // a program the run goes through (unshare), or none
};

pid_t start(const job& j, const std::string& out_path = "/dev/null", const std::string& err_path = "/dev/null")
{
    spawn_options options;
    options.directory = j.directory;
    options.files[0] = "/dev/null";
    options.files[1] = out_path;
    options.files[2] = err_path;
    options.closed = j.closed;
    std::vector<std::string> arguments;
    if (!j.prefix.empty()) {
        // -p makes the new number space and -f forks into it. Without the fork the program would
        // run outside it, since only children of unshare enter the space.
        options.prefix = {"/usr/bin/unshare", "-p", "-f"};
        // In a new process-number space the run is process 1.
        arguments = j.arguments(1);
    } else {
        // The number exists only once the child does, so the arguments are made there. The lambda
        // refers to j, often a temporary of the caller, and must not be used after that has gone.
        options.arguments_in_child = [&j] { return j.arguments(platform::process_number()); };
    }
    return spawn(PIXNOTE_PROGRAM, arguments, options);
}

// A lambda's return type cannot be deduced from a bare braced list; passing the list through here
// gives it the type vector of strings.
std::vector<std::string> fixed(std::vector<std::string> arguments)
{
    return arguments;
}

// Follows links, as stat does. A failed call counts as a test failure and gives a zeroed
// structure; ASSERT cannot be used in a function that returns a value.
struct stat status_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

run_result pixnote(const scratch_dir& dir, const std::vector<std::string>& arguments,
                   std::map<std::string, std::string> environment = {})
{
    run_options options;
    options.directory = dir.path();
    options.environment = std::move(environment);
    return run(PIXNOTE_PROGRAM, arguments, options);
}

}  // namespace

TEST(board, closed_standard_descriptors_never_become_the_gif)
{
    // Every choice of 0, 1 and 2 closed; a message or an echo that went
    // into the output would be foreign bytes in the picture.
    struct row {
        const char* name;
        std::vector<std::string> arguments;
        std::string gif;
    };
    // A run that skips its only comment file still ends with status 0 and still turns the header
    // into 89a.
    const row rows[] = {
        {"a skipped comment file", {"-a", "PIC", "MISSING.TXT"}, header_89a + commented},
        {"an echo and a report", {"-a", "PIC", "-v", "NOTE"}, with_comment("Sunset")},
    };
    for (const row& r : rows) {
        // Bit fd of the mask closes descriptor fd, so 1 to 7 cover every choice with at least one
        // closed; mask 5 closes 0 and 2. The system gives a newly opened file the lowest free
        // number, so in such a run a picture could become descriptor 1 or 2, where output and
        // messages go.
        for (int mask = 1; mask < 8; ++mask) {
            std::vector<int> closed;
            for (int fd = 0; fd < 3; ++fd)
                if (mask & (1 << fd)) closed.push_back(fd);
            SCOPED_TRACE(std::string(r.name) + ", closed mask " + std::to_string(mask));
            scratch_dir dir;
            write_file(dir / "PIC.GIF", picture);
            write_file(dir / "NOTE", "Sunset");
            int status = wait_for_end(start({dir.path(), [&](int) { return r.arguments; }, closed, ""}));
            EXPECT_EQ(status, 0);
            EXPECT_EQ(read_file(dir / "PIC.GIF"), r.gif);
            EXPECT_EQ(list_dir(dir.path()), "NOTE PIC.GIF");
        }
    }
}

// One run is given PIC.GIF, the other pic, and on disk the name is pic.gif: both must find the
// same file and neither may change its spelling. Each puts a new file in place of the old, so
// without taking turns the later one could throw away the earlier one's comment. Twenty rounds
// give them more chances to overlap.
TEST(board, two_runs_at_once_each_keep_their_comment_and_the_spelling)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scratch_dir dir;
        write_file(dir / "pic.gif", picture);
        write_file(dir / "CA", "from node one");
        write_file(dir / "CB", "from node two");
        scratch_dir logs;
        pid_t one = start({dir.path(), [](int) { return fixed({"-a", "PIC.GIF", "CA"}); }, {}, ""}, "/dev/null",
                          logs / "one");
        pid_t two = start({dir.path(), [](int) { return fixed({"-a", "pic", "CB"}); }, {}, ""}, "/dev/null",
                          logs / "two");
        int first = wait_for_end(one);
        int second = wait_for_end(two);
        SCOPED_TRACE(escaped(read_file(logs / "one") + read_file(logs / "two")));
        EXPECT_EQ(list_dir(dir.path()), "CA CB pic.gif");
        decoded_gif result = decode_gif(read_file(dir / "pic.gif"));
        ASSERT_TRUE(result.ok) << result.error;
        // Searches the whole list, because the order of the two new comments depends on which run
        // came first.
        auto holds = [&](const std::string& text) {
            for (const std::string& c : result.comments)
                if (c == text) return true;
            return false;
        };
        // A run that ends with status 0 has its change in the picture.
        if (first == 0) {
            EXPECT_TRUE(holds("from node one"));
        }
        if (second == 0) {
            EXPECT_TRUE(holds("from node two"));
        }
        EXPECT_TRUE(holds("old one"));
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, 0);
    }
}

TEST(board, the_new_gif_keeps_owner_group_and_mode)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    scratch_dir dir;
    write_file(dir / "PIC.GIF", picture);
    write_file(dir / "NOTE", "Sunset");
    ASSERT_EQ(::chown((dir / "PIC.GIF").c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod((dir / "PIC.GIF").c_str(), 0640), 0);
    // The inode flags a backup or the board set go with it too.
    auto flags_of = [&](int* flags) {
        int fd = ::open((dir / "PIC.GIF").c_str(), O_RDONLY);
        bool got = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, flags) == 0;
        if (fd >= 0) ::close(fd);
        return got;
    };
    const int carried = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;
    int flags = 0;
    bool has_flags = flags_of(&flags);
    if (has_flags) {
        int fd = ::open((dir / "PIC.GIF").c_str(), O_RDONLY);
        int set = flags | carried;
        has_flags = ::ioctl(fd, FS_IOC_SETFLAGS, &set) == 0;
        ::close(fd);
    }
    EXPECT_EQ(pixnote(dir, {"-a", "PIC", "NOTE"}).status, 0);
    struct stat after = status_of(dir / "PIC.GIF");
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(dir / "PIC.GIF"), with_comment("Sunset"));
    if (has_flags) {
        ASSERT_TRUE(flags_of(&flags));
        EXPECT_EQ(flags & carried, carried);
    }
}

// Rewritten by a user who does not own it, a GIF becomes that user's: its
// group is kept where the user may give it, and where it cannot be and
// that would let others in, the run is refused with the GIF as it was.
TEST(board, a_rewrite_by_another_user_never_widens_access)
{
    if (::geteuid() != 0) GTEST_SKIP() << "another user's run needs root";
    struct row {
        const char* name;
        mode_t mode;
        gid_t group;       // the GIF's; the run's user is 5001 of group 5001
        int status;
        gid_t group_after;
    };
    const row rows[] = {
        // Everyone but group 5200 may read: a new group 5001 would let 5200 in.
        {"group kept out", 0604, 5200, 1, 5200},
        {"group and others alike", 0644, 5200, 0, 5001},
        {"the user's own group", 0640, 5001, 0, 5001},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        write_file(dir / "PIC.GIF", picture);
        write_file(dir / "NOTE", "Sunset");
        ASSERT_EQ(::chmod((dir / "NOTE").c_str(), 0644), 0);
        ASSERT_EQ(::chown((dir / "PIC.GIF").c_str(), 5002, r.group), 0);
        ASSERT_EQ(::chmod((dir / "PIC.GIF").c_str(), r.mode), 0);
        run_options options;
        options.directory = dir.path();
        options.in_child = as_user(5001, 5001);
        scratch_dir tools;
        run_result result = run(runnable_by_anyone(PIXNOTE_PROGRAM, tools), {"-a", "PIC", "NOTE"}, options);
        EXPECT_EQ(result.status, r.status) << result.err;
        struct stat after = status_of(dir / "PIC.GIF");
        EXPECT_EQ(after.st_gid, r.group_after);
        EXPECT_EQ(after.st_mode & 07777, r.mode);
        if (r.status == 0) {
            EXPECT_EQ(after.st_uid, 5001u);
            EXPECT_NE(result.err.find("still holds the new GIF, now this user's"), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(after.st_uid, 5002u);
            EXPECT_NE(result.err.find("Error (line 715)"), std::string::npos) << result.err;
            EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
        }
        EXPECT_EQ(list_dir(dir.path()), "NOTE PIC.GIF");
    }
}

// A file area the user may write and search but not list (mode 0733) is
// rewritten as far as mv works there, alone and in the batch form.
TEST(board, a_directory_that_cannot_be_listed_is_rewritten_as_mv_would)
{
    if (::geteuid() != 0) GTEST_SKIP() << "another user's run needs root";
    for (const char* mode : {"-a", "-ma"}) {
        SCOPED_TRACE(mode);
        scratch_dir dir, notes;
        write_file(dir / "PIC.GIF", picture);
        ASSERT_EQ(::chown((dir / "PIC.GIF").c_str(), 65534, 65534), 0);
        write_file(notes / "NOTE", "Sunset");
        ASSERT_EQ(::chmod(notes.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0733), 0);
        run_options options;
        options.directory = dir.path();
        options.in_child = as_user(65534, 65534);
        std::vector<std::string> arguments{mode, "PIC"};
        if (std::string(mode) == "-a") arguments.push_back(notes / "NOTE");
        scratch_dir tools;
        run_result result = run(runnable_by_anyone(PIXNOTE_PROGRAM, tools), arguments, options);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(list_dir(dir.path()), "PIC.GIF");
        if (std::string(mode) == "-a") {
            EXPECT_EQ(read_file(dir / "PIC.GIF"), with_comment("Sunset"));
        }
    }
}

// Names as a Linux board types and keeps them: typed in UTF-8, a name is
// taken as the CP437 name DOS knows and finds the file the host spells in
// UTF-8, or one copied from a DOS disk in CP437 bytes, ignoring the case of
// accented letters too.
TEST(board, accented_names_are_found_as_typed_in_utf8)
{
    struct row {
        const char* name;
        std::string on_disk;
        std::string typed;
    };
    const row rows[] = {
        {"a UTF-8 name typed in upper case", "pics/caf\xC3\xA9.gif", "D:\\PICS\\CAF\xC3\x89.GIF"},
        {"a CP437 name from a DOS disk, typed in UTF-8", "pics/DOS\x90.GIF", "D:\\PICS\\dos\xC3\xA9.gif"},
        {"a CP437 name typed as it is stored", "pics/DOS\x90.GIF", "D:\\PICS\\DOS\x90.GIF"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        ASSERT_EQ(::mkdir((dir / "pics").c_str(), 0755), 0);
        write_file(dir / r.on_disk, picture);
        write_file(dir / "NOTE", "Sunset");
        run_result result = pixnote(dir, {"-a", r.typed, "NOTE"}, {{"DOSDRIVE_D", dir.path()}, {"LC_ALL", "C.UTF-8"}});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(dir / r.on_disk), with_comment("Sunset"));
        EXPECT_EQ(names_in(dir / "pics").size(), 1u);
    }
}

TEST(board, dot_dot_stays_on_the_drive)
{
    // The upload script builds D:\PICS\<name>: a name that climbs out with
    // ".." reaches the drive's root and no further, as on DOS.
    scratch_dir dir;
    ASSERT_EQ(::mkdir((dir / "bbs").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "bbs/pics").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "bbs/outside").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "outside").c_str(), 0755), 0);
    write_file(dir / "outside/x.gif", picture);
    write_file(dir / "bbs/outside/x.gif", picture);
    write_file(dir / "NOTE", "Sunset");
    // Drive D: is mapped to bbs, and a directory outside exists both in it and beside it. For
    // D:\PICS\..\..\OUTSIDE\X.GIF the first .. leads from PICS to the root and the second stays
    // there, which gives bbs/outside/x.gif; a plain walk along the path would reach the other
    // picture.
    std::map<std::string, std::string> drive{{"DOSDRIVE_D", dir / "bbs"}};
    for (const char* name : {"D:\\PICS\\..\\..\\OUTSIDE\\X.GIF", "D:..\\OUTSIDE\\X.GIF", "D:/../../../outside/x"}) {
        SCOPED_TRACE(name);
        write_file(dir / "bbs/outside/x.gif", picture);
        run_result result = pixnote(dir, {"-a", name, "NOTE"}, drive);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(dir / "outside/x.gif"), picture);
        EXPECT_EQ(read_file(dir / "bbs/outside/x.gif"), with_comment("Sunset"));
    }
}

TEST(board, a_linked_gif_is_replaced_beside_its_target)
{
    scratch_dir dir;
    ASSERT_EQ(::mkdir((dir / "pics").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "store").c_str(), 0755), 0);
    write_file(dir / "store/real.gif", picture);
    ASSERT_EQ(::symlink("../store/real.gif", (dir / "pics/link.gif").c_str()), 0);
    write_file(dir / "NOTE", "Sunset");
    EXPECT_EQ(pixnote(dir, {"-a", "PICS\\LINK.GIF", "NOTE"}).status, 0);
    struct stat link {};
    ASSERT_EQ(::lstat((dir / "pics/link.gif").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(read_file(dir / "store/real.gif"), with_comment("Sunset"));
    EXPECT_EQ(list_dir(dir / "pics"), "link.gif");
    EXPECT_EQ(list_dir(dir / "store"), "real.gif");

    // A second spelling beside a link makes its name ambiguous, in the
    // batch form too: the link's target is left as it is.
    ASSERT_EQ(::symlink("../store/real.gif", (dir / "pics/TWIN.GIF").c_str()), 0);
    write_file(dir / "pics/twin.gif", "a twin");
    for (const char* mode : {"-d", "-md"}) {
        SCOPED_TRACE(mode);
        run_result twin = pixnote(dir, {mode, "PICS\\TWIN.GIF"});
        EXPECT_EQ(twin.status, 1);
        EXPECT_NE(twin.err.find("Error (line 333)"), std::string::npos) << twin.err;
        EXPECT_EQ(read_file(dir / "store/real.gif"), with_comment("Sunset"));
        EXPECT_EQ(list_dir(dir / "store"), "real.gif");
    }

    // Hard links: the name used gets the new file, the other keeps the old.
    write_file(dir / "A.GIF", picture);
    ASSERT_EQ(::link((dir / "A.GIF").c_str(), (dir / "B.GIF").c_str()), 0);
    EXPECT_EQ(pixnote(dir, {"-a", "A", "NOTE"}).status, 0);
    EXPECT_EQ(read_file(dir / "A.GIF"), with_comment("Sunset"));
    EXPECT_EQ(read_file(dir / "B.GIF"), picture);
}

TEST(board, names_in_use_are_passed_by_when_every_run_is_process_one)
{
    // In a container each run may be process 1: a stale output and aside
    // name of an earlier run are passed by, never emptied.
    if (::geteuid() != 0 || std::system("/usr/bin/unshare -p -f true 2>/dev/null") != 0)
        GTEST_SKIP() << "a new process-number space needs root and unshare";
    scratch_dir dir;
    write_file(dir / "PIC.GIF", picture);
    write_file(dir / "NOTE", "Sunset");
    // As process 1 the run would name its files gc1.0, gc1.1 and so on. With the first three taken
    // it has to find other names, and the listing at the end shows that those are gone again.
    write_file(dir / "gc1.0", "stale output");
    write_file(dir / "gc1.1", "stale aside");
    write_file(dir / "gc1.2", "another");
    int status = wait_for_end(start({dir.path(), [](int) { return fixed({"-a", "PIC", "NOTE"}); }, {}, "unshare"}));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir / "PIC.GIF"), with_comment("Sunset"));
    EXPECT_EQ(read_file(dir / "gc1.0"), "stale output");
    EXPECT_EQ(read_file(dir / "gc1.1"), "stale aside");
    EXPECT_EQ(read_file(dir / "gc1.2"), "another");
    EXPECT_EQ(list_dir(dir.path()), "NOTE PIC.GIF gc1.0 gc1.1 gc1.2");
}

TEST(board, a_set_id_bit_stays_only_with_its_owner)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the other user needs root to set up";
    scratch_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    write_file(dir / "PIC.GIF", picture);
    write_file(dir / "NOTE", "Sunset");
    ASSERT_EQ(::chmod((dir / "NOTE").c_str(), 0644), 0);
    ASSERT_EQ(::chown((dir / "PIC.GIF").c_str(), 1234, 1234), 0);
    ASSERT_EQ(::chmod((dir / "PIC.GIF").c_str(), 06755), 0);
    scratch_dir tools;
    const std::string program = runnable_by_anyone(PIXNOTE_PROGRAM, tools);
    spawn_options options;
    options.directory = dir.path();
    options.files[0] = options.files[1] = options.files[2] = "/dev/null";
    // An ordinary user of the board, who cannot give files away.
    options.in_child = as_user(65534, 65534);
    EXPECT_EQ(wait_for_end(spawn(program, {"-a", "PIC", "NOTE"}, options)), 0);
    struct stat after = status_of(dir / "PIC.GIF");
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_mode & 07777, 0755u);
    EXPECT_EQ(read_file(dir / "PIC.GIF"), with_comment("Sunset"));
}

TEST(board, a_missing_gif_is_looked_for_no_longer_than_a_lock_wait)
{
    // Another user holds the directory's rename lock and never lets go:
    // the run that misses the GIF waits once, not once for every look.
    using namespace std::chrono_literals;
    scratch_dir dir;
    write_file(dir / "NOTE", "Sunset");
    int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    ASSERT_EQ(::flock(directory, LOCK_EX), 0);
    auto started = std::chrono::steady_clock::now();
    run_result result = pixnote(dir, {"-a", "NOSUCH", "NOTE"});
    auto waited = std::chrono::steady_clock::now() - started;
    ::close(directory);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Cannot open \"NOSUCH.GIF\" for input."), std::string::npos) << result.err;
    // The bound is one full lock wait plus five seconds for all other work. The lock is held
    // through the whole run, because it lasts until the descriptor is closed.
    EXPECT_LT(waited, std::chrono::milliseconds(platform::lock_wait_milliseconds) + 5s);
    EXPECT_EQ(list_dir(dir.path()), "NOTE");
}

TEST(board, a_stop_in_a_large_rewrite_leaves_one_whole_picture)
{
    gif_writer big;
    big.header("87a", 400, 300, 0xF7).comment("first");
    // Twelve frames of 400 by 300 lengthen the rewrite, so that a signal can arrive within it; the
    // delays of 1, 3 and 10 ms aim at different stages.
    for (int frame = 0; frame < 12; ++frame) big.image(400, 300, 0, frame);
    const std::string before = big.trailer();
    for (int stop : {SIGTERM, SIGINT}) {
        for (int delay_ms : {1, 3, 10}) {
            SCOPED_TRACE(std::string(strsignal(stop)) + " after " + std::to_string(delay_ms) + " ms");
            scratch_dir dir;
            write_file(dir / "PIC.GIF", before);
            pid_t child = start({dir.path(), [](int) { return fixed({"-d", "PIC"}); }, {}, ""});
            // A run that ends during the sleep stays a zombie until wait_for_end collects it, so
            // its process number cannot pass to another process before the kill.
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            ::kill(child, stop);
            int status = wait_for_end(child);
            // Status 0 means the run got to its end in spite of the signal; otherwise it is 128
            // plus the signal number, 143 for SIGTERM and 130 for SIGINT.
            EXPECT_TRUE(status == 0 || status == 128 + stop) << status;
            // Old or new, whole, under its own name, and nothing beside it.
            EXPECT_EQ(list_dir(dir.path()), "PIC.GIF");
            decoded_gif after = decode_gif(read_file(dir / "PIC.GIF"));
            EXPECT_TRUE(after.ok) << after.error;
            EXPECT_EQ(after.frames.size(), 12u);
        }
    }
}

TEST(board, the_runs_own_output_is_never_read_as_a_comment)
{
    scratch_dir dir;
    write_file(dir / "PIC.GIF", picture);
    write_file(dir / "BIG", std::string(100000, 'b'));
    std::string err_path = dir / "err";
    int status = wait_for_end(start({dir.path(),
                               [](int number) {
                                   // The third file named is the run's own output: gc, the process
                                   // number and .0, known only in the child. BIG comes before it,
                                   // so 100000 bytes of comment have been dealt with when that
                                   // name is reached.
                                   return fixed({"-a", "PIC", "BIG", "gc" + std::to_string(number) + ".0"});
                               },
                               {}, ""},
                              "/dev/null", err_path));
    EXPECT_EQ(status, 0);
    std::string err = read_file(err_path);
    EXPECT_EQ(err.rfind("Could not open \"GC", 0), 0u) << escaped(err);
    EXPECT_NE(err.find(".0\": skipping.\r\n"), std::string::npos) << escaped(err);
    decoded_gif after = decode_gif(read_file(dir / "PIC.GIF"));
    ASSERT_TRUE(after.ok) << after.error;
    ASSERT_EQ(after.comments.size(), 2u);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both long strings on a failure.
    EXPECT_TRUE(after.comments[0] == std::string(100000, 'b'));
    EXPECT_EQ(after.comments[1], "old one");
}

TEST(board, sixty_five_thousand_five_hundred_thirty_six_comments_are_counted)
{
    scratch_dir dir;
    std::string many;
    // These three bytes are a complete empty comment: introducer, comment label and the zero that
    // ends its data. The length has to be given, because a string made from the bare literal would
    // stop at the zero.
    for (int i = 0; i < 65536; ++i) many += std::string("\x21\xFE\x00", 3);
    write_file(dir / "PIC.GIF", header_87a + many + frames);
    run_result result = pixnote(dir, {"-dv", "PIC"});
    EXPECT_EQ(result.status, 0);
    // 65536 is 2 to the 16th, so a 16-bit counter would be back at 0 here and the report would be
    // wrong.
    EXPECT_EQ(result.out, "4x2x4\r\n65536 comments deleted.\r\n");
    EXPECT_EQ(read_file(dir / "PIC.GIF"), header_87a + frames);
}

TEST(board, deleting_from_a_gif_without_comments_leaves_it_alone)
{
    struct row {
        std::vector<std::string> arguments;
        std::string report;
        int status = 0;
    };
    const row rows[] = {
        {{"-dv", "PIC"}, "4x2x4\r\nNo comments deleted.\r\n"},
        // A missing comment file in delete mode ends the run before any
        // report.
        {{"-adv", "PIC", "MISSING"}, "4x2x4\r\n", 1},
        {{"-d", "PIC"}, ""},
    };
    const std::string bare = header_87a + frames + "tail";
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments[0]);
        scratch_dir dir;
        write_file(dir / "PIC.GIF", bare);
        // A time long past, so that a rewrite in place would show as a newer one. A replaced file
        // shows in its inode number, even if contents and times were carried over.
        struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "PIC.GIF").c_str(), old_times, 0), 0);
        struct stat before = status_of(dir / "PIC.GIF");
        run_result result = pixnote(dir, r.arguments);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, r.report);
        struct stat after = status_of(dir / "PIC.GIF");
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(read_file(dir / "PIC.GIF"), bare);
        EXPECT_EQ(list_dir(dir.path()), "PIC.GIF");
    }
    // A comment anywhere, even behind the frames, is still deleted.
    scratch_dir dir;
    // frames ends with the one-byte trailer. It is taken off here, so that the comment stands
    // between the last image and a new trailer.
    write_file(dir / "PIC.GIF", header_87a + frames.substr(0, frames.size() - 1) +
                                    gif_writer().comment("late").trailer().bytes());
    EXPECT_EQ(pixnote(dir, {"-d", "PIC"}).status, 0);
    EXPECT_EQ(read_file(dir / "PIC.GIF"), header_87a + frames);
}

namespace {

// A POSIX access ACL as the system stores it: user::, user:`user`:r,
// group::---, mask::r--, other::---.
std::string access_acl(uid_t user)
{
    // An entry is 8 bytes: tag and permissions of 2 each, then an id of 4. They are copied in the
    // machine's byte order, which is the stored form on little-endian machines.
    auto entry = [](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
        std::string bytes(8, '\0');
        std::memcpy(&bytes[0], &tag, 2);
        std::memcpy(&bytes[2], &permissions, 2);
        std::memcpy(&bytes[4], &id, 4);
        return bytes;
    };
    const std::uint32_t version = 2, none = 0xFFFFFFFF;
    std::string acl(4, '\0');
    std::memcpy(&acl[0], &version, 4);
    // The kernel accepts the entries in this order only: owner, named users, owning group, mask,
    // others. Entries that name nobody carry the undefined id. The version of 4 bytes and five
    // entries of 8 make 44 bytes.
    return acl + entry(0x01, 6, none) + entry(0x02, 4, user) + entry(0x04, 0, none) + entry(0x10, 4, none) +
           entry(0x20, 0, none);
}

// Gives "(none)" for every failure: a missing attribute, a missing file, or a value above 256
// bytes. The 44 bytes of the ACL fit.
std::string attribute(const std::string& path, const char* name)
{
    char value[256];
    ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

}  // namespace

TEST(board, the_access_acl_and_extended_attributes_go_with_the_picture)
{
    // A private picture that one other user may read, and a note of the
    // board's own on it.
    scratch_dir dir;
    write_file(dir / "PIC.GIF", picture);
    write_file(dir / "NOTE", "Sunset");
    const std::string gif = dir / "PIC.GIF";
    ASSERT_EQ(::chmod(gif.c_str(), 0600), 0);
    const std::string acl = access_acl(4321);
    if (::setxattr(gif.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        ::setxattr(gif.c_str(), "user.board", "uploaded by 7", 13, 0) != 0)
        GTEST_SKIP() << "this file system keeps no ACLs or user attributes";
    // With an ACL the group bits of the mode show the mask, so 0600 has become 0640 by now; the
    // mode is therefore read back and not taken from the chmod above.
    mode_t mode = status_of(gif).st_mode & 07777;
    EXPECT_EQ(pixnote(dir, {"-a", "PIC", "NOTE"}).status, 0);
    EXPECT_EQ(read_file(gif), with_comment("Sunset"));
    EXPECT_EQ(attribute(gif, "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(gif, "user.board"), "uploaded by 7");
    EXPECT_EQ(status_of(gif).st_mode & 07777, mode);

    // A directory whose default ACL would open every new file to a user:
    // a picture without an access ACL gets none from it.
    scratch_dir area;
    ASSERT_EQ(::setxattr(area.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
    write_file(area / "PIC.GIF", picture);
    // The new picture took an access ACL from the directory's default. It is removed before the
    // chmod, because with an ACL in place chmod would set the mask and leave the ACL there.
    ASSERT_EQ(::removexattr((area / "PIC.GIF").c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(::chmod((area / "PIC.GIF").c_str(), 0600), 0);
    write_file(area / "NOTE", "Sunset");
    EXPECT_EQ(pixnote(area, {"-a", "PIC", "NOTE"}).status, 0);
    EXPECT_EQ(attribute(area / "PIC.GIF", "system.posix_acl_access"), "(none)");
    EXPECT_EQ(status_of(area / "PIC.GIF").st_mode & 07777, 0600u);
}

TEST(board, a_link_is_followed_from_a_directory_deeper_than_any_path)
{
    // The current directory lies deeper than the longest path the system
    // resolves at once: the link is still followed, one link at a time, and
    // stays a link.
    scratch_dir dir;
    inside deep(dir.path());
    const std::string level(200, 'd');
    // Each level adds 201 characters with its slash, and 25 of them make 5025, beyond the 4096 of
    // Linux's PATH_MAX. A full path to this place cannot be used, so the test goes down step by
    // step and works with relative names.
    for (int depth = 0; depth < 25; ++depth) {
        ASSERT_EQ(::mkdir(level.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(level.c_str()), 0);
    }
    write_file("t.gif", picture);
    write_file("NOTE", "Sunset");
    ASSERT_EQ(::symlink("t.gif", "l.gif"), 0);
    spawn_options options;
    options.files[0] = options.files[1] = options.files[2] = "/dev/null";
    EXPECT_EQ(wait_for_end(spawn(PIXNOTE_PROGRAM, {"-a", "L.GIF", "NOTE"}, options)), 0);
    struct stat link {};
    ASSERT_EQ(::lstat("l.gif", &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(read_file("t.gif"), with_comment("Sunset"));
    // A link that leads nowhere is no picture: nothing takes its name.
    ASSERT_EQ(::symlink("gone.gif", "dangling.gif"), 0);
    EXPECT_EQ(wait_for_end(spawn(PIXNOTE_PROGRAM, {"-a", "DANGLING.GIF", "NOTE"}, options)), 1);
    ASSERT_EQ(::lstat("dangling.gif", &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(list_dir("."), "NOTE dangling.gif l.gif t.gif");
    // Goes back up level by level, since rmdir needs an empty directory. The unlinks matter in the
    // deepest one only; in those above the files do not exist and the calls fail without effect.
    for (int depth = 0; depth < 25; ++depth) {
        ::unlink("NOTE"), ::unlink("t.gif"), ::unlink("l.gif"), ::unlink("dangling.gif");
        ASSERT_EQ(::chdir(".."), 0);
        ::rmdir(level.c_str());
    }
}

TEST(board, nothing_to_delete_in_a_directory_the_user_may_not_write)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the other user needs root to set up";
    scratch_dir dir;
    write_file(dir / "PIC.GIF", header_87a + frames);
    ASSERT_EQ(::chmod((dir / "PIC.GIF").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    scratch_dir tools;
    const std::string program = runnable_by_anyone(PIXNOTE_PROGRAM, tools);
    spawn_options options;
    options.directory = dir.path();
    options.files[0] = options.files[1] = "/dev/null";
    options.files[2] = tools / "err";
    options.in_child = as_user(65534, 65534);
    EXPECT_EQ(wait_for_end(spawn(program, {"-d", "PIC"}, options)), 0);
    EXPECT_EQ(read_file(tools / "err"), "");
    EXPECT_EQ(read_file(dir / "PIC.GIF"), header_87a + frames);
    // With a comment to delete, the copy cannot be made: 138, and why.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    write_file(dir / "PIC.GIF", picture);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    EXPECT_EQ(wait_for_end(spawn(program, {"-d", "PIC"}, options)), 1);
    EXPECT_NE(read_file(tools / "err").find("permission denied"), std::string::npos) << read_file(tools / "err");
    EXPECT_NE(read_file(tools / "err").find("Error (line 138)"), std::string::npos);
    EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
}

TEST(board, an_append_only_directory_gets_no_copy)
{
    scratch_dir dir;
    write_file(dir / "PIC.GIF", picture);
    write_file(dir / "NOTE", "Sunset");
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        ::close(fd);
        GTEST_SKIP() << "this file system keeps no append-only flag";
    }
    // In an append-only directory files can be created but not renamed or removed, so a copy once
    // made could neither take the picture's place nor be cleaned up. The flags already set are
    // kept.
    int append_only = flags | FS_APPEND_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &append_only) != 0) {
        ::close(fd);
        GTEST_SKIP() << "setting the append-only flag needs root";
    }
    // The flags are put back before anything is checked, as the scratch files cannot be removed
    // while the directory is append-only.
    run_result result = pixnote(dir, {"-a", "PIC", "NOTE"});
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Error (line 138)"), std::string::npos) << result.err;
    EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
    EXPECT_EQ(list_dir(dir.path()), "NOTE PIC.GIF");
}

TEST(board, the_gif_is_always_there_for_other_nodes_during_rewrites)
{
    // A file area of 20,000 pictures; another node opens the GIF over and
    // over while it is rewritten thirty times.
    scratch_dir dir;
    for (int n = 0; n < 20000; ++n) {
        // Built by appending: GCC 12 at -O3 warns falsely about "P" + string.
        std::string name = "P";
        name += std::to_string(n);
        name += ".GIF";
        int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    write_file(dir / "PIC.GIF", picture);
    write_file(dir / "NOTE", "Sunset");
    std::atomic<bool> done{false};
    std::atomic<long> opens{0}, missing{0};
    std::thread other_node([&] {
        const std::string gif = dir / "PIC.GIF";
        // Only ENOENT counts as missing: it is what an open would meet between removing the old
        // file and naming the new one. errno belongs to the thread, so the runs started by the
        // main thread do not disturb it.
        while (!done) {
            int fd = ::open(gif.c_str(), O_RDONLY);
            if (fd >= 0) ::close(fd);
            else if (errno == ENOENT) ++missing;
            ++opens;
        }
    });
    // -ad adds the note and deletes the comments already there, so thirty runs leave one "Sunset"
    // and no "old one". EXPECT lets the loop go on after a failure; an ASSERT would leave the test
    // with the thread unjoined, which ends the whole test program.
    for (int run = 0; run < 30; ++run) EXPECT_EQ(pixnote(dir, {"-ad", "PIC", "NOTE"}).status, 0);
    done = true;
    other_node.join();
    // Without a single open, a count of zero missing would prove nothing.
    EXPECT_GT(opens.load(), 0);
    EXPECT_EQ(missing.load(), 0) << "of " << opens.load() << " opens";
    EXPECT_EQ(read_file(dir / "PIC.GIF"), header_89a + gif_writer().comment("Sunset").bytes() + frames);
}
