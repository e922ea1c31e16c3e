// pixnote held at the flush of its new GIF, its read of the old one done:
// another program acts then, or a stop comes, and the GIF's name must hold
// a whole GIF afterwards, the other program's change kept, nothing else
// left in the directory.  The shim also takes the unnamed file and the
// exchange away, for the file systems that lack them.
#include "gif_decode.h"
#include "gif_writer.h"
#include "scratch.h"
#include "spawn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <vector>
#include <thread>

using namespace test_support;

namespace {

const std::string header_87a = gif_writer().header("87a", 4, 2, 0x81);
const std::string header_89a = gif_writer().header("89a", 4, 2, 0x81);
const std::string frames = gif_writer().graphic_control().image(4, 2, 0, 0).image(4, 2, 0x80, 1).trailer();
const std::string commented = gif_writer().comment("old one").bytes() + frames;
const std::string picture = header_87a + commented;
const std::string with_sunset = header_89a + gif_writer().comment("Sunset").bytes() + commented;

// The file systems a board may have: with unnamed files and the exchange
// (Linux's local ones), and without either.
struct file_system {
    const char* name;
    std::map<std::string, std::string> lacks;
};
const file_system file_systems[] = {
    {"unnamed copy, one exchange", {}},
    {"named copy, two renames", {{"NO_TMPFILE", "1"}, {"NO_EXCHANGE", "1"}}},
};

// A run of pixnote -a PIC NOTE held at the flush of its copy.
class held_run {
public:
    held_run(const scratch_dir& dir, const file_system& system, std::function<void()> in_child = {},
             const char* pause_at = "fsync", const char* pause_count = "1",
             std::vector<std::string> arguments = {"-a", "PIC", "NOTE"})
        : dir_(dir), pause_(dir / "held")
    {
        spawn_options options;
        options.directory = dir.path();
        options.files[0] = "/dev/null";
        options.files[1] = dir / "out.txt";
        options.files[2] = dir / "err.txt";
        options.environment = system.lacks;
        options.environment["LD_PRELOAD"] = FAULT_SHIM;
        options.environment["PAUSE_AT"] = pause_at;
        options.environment["PAUSE_COUNT"] = pause_count;
        options.environment["PAUSE_FILE"] = pause_;
        options.in_child = [in_child] {
            // A stop that dumps core leaves no core file among the pictures.
            rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
            if (in_child) in_child();
        };
        child_ = spawn(PIXNOTE_PROGRAM, arguments, options);
        for (int tries = 0; tries < 2000 && !file_exists(pause_); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        held_ = file_exists(pause_);
    }

    bool held() const { return held_; }
    pid_t child() const { return child_; }
    // Lets the run go on; its status.
    int finish()
    {
        std::remove(pause_.c_str());
        return wait_for_end(child_);
    }
    // What it wrote on standard error, and the directory without the
    // test's own files.
    std::string err() const { return read_file(dir_ / "err.txt"); }
    std::string listing() const
    {
        std::string out;
        for (const std::string& name : names_in(dir_.path()))
            if (name != "out.txt" && name != "err.txt" && name != "held") out += (out.empty() ? "" : " ") + name;
        return out;
    }

private:
    const scratch_dir& dir_;
    std::string pause_;
    pid_t child_ = -1;
    bool held_ = false;
};

void prepare(const scratch_dir& dir)
{
    write_file(dir / "PIC.GIF", picture);
    write_file(dir / "NOTE", "Sunset");
}

// The name the run's copy is given first: gc<process>.0.
std::string copy_name(pid_t child) { return "gc" + std::to_string(child & 0xFFF) + ".0"; }

}  // namespace

TEST(swap, another_programs_change_meanwhile_is_kept)
{
    const std::string newer = header_89a + gif_writer().comment("newer").bytes() + commented;
    struct row {
        const char* name;
        // `spare` is a temporary name the run has not taken yet.
        std::function<void(const scratch_dir&, const std::string& spare)> meanwhile;
        int status;
        const char* message;       // in standard error
        std::string gif;           // PIC.GIF afterwards
        const char* listing;
    };
    const row rows[] = {
        {"two bytes written over the part already copied",
         [](const scratch_dir& dir, const std::string&) {
             int fd = ::open((dir / "PIC.GIF").c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "\x05\x00", 2, 6), 2);
             ::close(fd);
         },
         1, "Error (line 708): \"PIC.GIF\" was replaced or changed during the run; it is left as it is.",
         picture.substr(0, 6) + std::string("\x05\x00", 2) + picture.substr(8), "NOTE PIC.GIF"},
        {"another GIF renamed over it",
         [&](const scratch_dir& dir, const std::string&) {
             write_file(dir / "NEWER", newer);
             ASSERT_EQ(::rename((dir / "NEWER").c_str(), (dir / "PIC.GIF").c_str()), 0);
         },
         1, "Error (line 708)", newer, "NOTE PIC.GIF"},
        // The name is ambiguous now: refused as one ambiguous from the start.
        {"a second spelling of its name made beside it",
         [](const scratch_dir& dir, const std::string&) { write_file(dir / "pic.gif", "another"); }, 1,
         "Error (line 333): Cannot open \"PIC.GIF\" for input.\r\n"
         "\"PIC.GIF\" is ambiguous: PIC.GIF and pic.gif differ only in case\r\n",
         picture, "NOTE PIC.GIF pic.gif"},
        {"a temporary name taken by another file meanwhile",
         [](const scratch_dir& dir, const std::string& spare) { write_file(dir / spare, "someone else's"); }, 0, "",
         with_sunset, "NOTE PIC.GIF gc"},
    };
    for (const file_system& system : file_systems) {
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(system.name) + ": " + r.name);
            scratch_dir dir;
            prepare(dir);
            held_run run(dir, system);
            ASSERT_TRUE(run.held());
            // The unnamed copy takes the first temporary name for the swap;
            // a named one has it already and puts the GIF aside under the next.
            std::string spare = copy_name(run.child());
            if (!system.lacks.empty()) spare.back() = '1';
            r.meanwhile(dir, spare);
            EXPECT_EQ(run.finish(), r.status);
            EXPECT_NE(run.err().find(r.message), std::string::npos) << run.err();
            EXPECT_EQ(read_file(dir / "PIC.GIF"), r.gif);
            std::string listing = run.listing();
            EXPECT_EQ(listing.substr(0, std::strlen(r.listing)), r.listing);
            if (r.status == 0) {
                EXPECT_EQ(listing, "NOTE PIC.GIF " + spare);
                EXPECT_EQ(read_file(dir / spare), "someone else's");
            }
        }
    }
}

// The checks at the two ends of the swap, each the only one that sees its
// change: a stamp moved with no write to break the lease (the modification
// time set back by a tool), seen before the swap; a GIF renamed over the
// name after the last checks, seen behind the exchange, which is undone.
TEST(swap, the_last_checks_and_the_look_behind_the_exchange_keep_the_other_change)
{
    const std::string newer = header_89a + gif_writer().comment("newer").bytes() + commented;
    const std::string written = picture.substr(0, 6) + std::string("\x05\x00", 2) + picture.substr(8);
    struct row {
        const char* name;
        const char* pause_at;
        // A writer that has the GIF open from before the run: the system
        // then grants no lease, and only the stamps and bytes can tell.
        bool writer_before;
        std::function<void(const scratch_dir&, int writer)> meanwhile;
        std::string gif;   // PIC.GIF afterwards
    };
    const row rows[] = {
        {"the modification time moved", "fsync", false,
         [](const scratch_dir& dir, int) {
             struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "PIC.GIF").c_str(), times, 0), 0);
         },
         picture},
        {"another GIF renamed over it at the exchange", "exchange", false,
         [&](const scratch_dir& dir, int) {
             write_file(dir / "NEWER", newer);
             ASSERT_EQ(::rename((dir / "NEWER").c_str(), (dir / "PIC.GIF").c_str()), 0);
         },
         newer},
        {"a writer without a lease writes at the exchange", "exchange", true,
         [](const scratch_dir&, int writer) { ASSERT_EQ(::pwrite(writer, "\x05\x00", 2, 6), 2); }, written},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        prepare(dir);
        int writer = r.writer_before ? ::open((dir / "PIC.GIF").c_str(), O_WRONLY) : -1;
        held_run run(dir, file_systems[0], {}, r.pause_at);
        ASSERT_TRUE(run.held());
        r.meanwhile(dir, writer);
        EXPECT_EQ(run.finish(), 1);
        if (writer >= 0) ::close(writer);
        EXPECT_NE(run.err().find("Error (line 708)"), std::string::npos) << run.err();
        EXPECT_EQ(read_file(dir / "PIC.GIF"), r.gif);
        EXPECT_EQ(run.listing(), "NOTE PIC.GIF");
    }
}

// A lease the run holds as it reads is answered within a piece of the
// read: a program that opens the GIF for writing waits no longer than that,
// and one that writes nothing fails nothing.  Ctrl-Z gives the lease up
// before the run stops, and the bytes decide once it goes on.
TEST(swap, a_writer_waits_for_no_lease_and_one_that_writes_nothing_changes_nothing)
{
    gif_writer big;
    big.header("87a", 400, 300, 0xF7).image(400, 300, 0, 0);
    // Four megabytes of an application's extension behind the image.
    big.extension(0x99, std::vector<std::string>(16 * 1024, std::string(255, 'x')));
    const std::string large = big.trailer();
    ASSERT_GT(large.size(), 3u << 20);
    const std::string written = large.substr(0, 6) + "\x91" + large.substr(7);
    struct row {
        const char* name;
        const char* pause_at;
        const char* pause_count;
        bool stop;    // Ctrl-Z at the pause
        bool write;   // the other program writes a byte
        int status;
    };
    const row rows[] = {
        // The GIF's second piece: its first, and the comment file's two
        // reads, are behind the run.
        {"opened for writing while read, nothing written", "read", "4", false, false, 0},
        {"stopped with Ctrl-Z while read, another program writes", "read", "4", true, true, 1},
        {"opened for writing once read, nothing written", "fsync", "1", false, false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        write_file(dir / "PIC.GIF", large);
        write_file(dir / "NOTE", "Sunset");
        // A picture of the file area, last written long before the run.
        struct timespec long_ago[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "PIC.GIF").c_str(), long_ago, 0), 0);
        held_run run(dir, file_systems[0], {}, r.pause_at, r.pause_count);
        ASSERT_TRUE(run.held());
        if (r.stop) {
            ASSERT_EQ(::kill(run.child(), SIGTSTP), 0);
        }
        auto started = std::chrono::steady_clock::now();
        std::thread opener([&] {
            int fd = ::open((dir / "PIC.GIF").c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            if (r.write) {
                EXPECT_EQ(::pwrite(fd, "\x91", 1, 6), 1);
            }
            ::close(fd);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(r.stop ? 0 : 100));
        std::remove((dir / "held").c_str());
        opener.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        if (r.stop) ::kill(run.child(), SIGCONT);
        EXPECT_EQ(run.finish(), r.status) << run.err();
        if (r.status == 1) {
            EXPECT_NE(run.err().find("Error (line 708)"), std::string::npos) << run.err();
            EXPECT_EQ(read_file(dir / "PIC.GIF"), written);
        } else {
            EXPECT_NE(read_file(dir / "PIC.GIF"), large);
        }
        EXPECT_EQ(run.listing(), "NOTE PIC.GIF");
    }
}

// Two small pictures of the file area, last written long before the run
// (their stamps tell that nothing was written), for `pixnote -m -d A B`.
const std::string small_picture = gif_writer().header("89a", 1, 1, 0x80).comment("old note").image(1, 1).trailer();
const struct timespec written_long_ago[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};

void two_small_pictures(const scratch_dir& dir)
{
    for (const char* name : {"A.GIF", "B.GIF"}) {
        write_file(dir / name, small_picture);
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), written_long_ago, 0), 0);
    }
}

// The batch held at B's rewrite, while A waits read whole: the reads are
// A's look ahead, A's rewrite (its bytes, then its end), B's look ahead,
// and fifth B's rewrite.
const char* const at_b_read = "5";

// In the batch form a small picture read whole lets its lease go while its
// swap waits for the rest of its group, so that a program opening that
// picture for writing while the run is stopped does not wait for the run
// to go on.
TEST(swap, a_stopped_batch_holds_no_lease_of_a_picture_waiting_for_its_swap)
{
    scratch_dir dir;
    two_small_pictures(dir);
    held_run run(dir, file_systems[0], {}, "read", at_b_read, {"-m", "-d", "A.GIF", "B.GIF"});
    ASSERT_TRUE(run.held());
    ASSERT_EQ(::kill(run.child(), SIGTSTP), 0);
    std::remove((dir / "held").c_str());
    // The reader answers the stop at its next look, and the run stops.
    bool stopped = false;
    for (int tries = 0; tries < 400 && !stopped; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(run.child()) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        std::size_t end = fields.rfind(')');
        stopped = end != std::string::npos && end + 2 < fields.size() && fields[end + 2] == 'T';
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(stopped);
    auto started = std::chrono::steady_clock::now();
    int fd = ::open((dir / "A.GIF").c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ::kill(run.child(), SIGCONT);
    EXPECT_EQ(run.finish(), 0) << run.err();
    EXPECT_NE(read_file(dir / "A.GIF"), small_picture);
    EXPECT_NE(read_file(dir / "B.GIF"), small_picture);
    EXPECT_EQ(run.listing(), "A.GIF B.GIF");
}

// A small picture waiting for its group holds no lease: another program
// that writes it meanwhile is not kept waiting, and what it wrote is kept,
// even where it puts the file's time back, since the bytes the run read
// decide at the swap.
TEST(swap, a_picture_waiting_for_its_group_is_written_at_once_and_its_change_kept)
{
    scratch_dir dir;
    two_small_pictures(dir);
    held_run run(dir, file_systems[0], {}, "read", at_b_read, {"-m", "-d", "A.GIF", "B.GIF"});
    ASSERT_TRUE(run.held());
    auto started = std::chrono::steady_clock::now();
    int fd = ::open((dir / "A.GIF").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, "\x07", 1, 6), 1);
    ::close(fd);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "A.GIF").c_str(), written_long_ago, 0), 0);
    EXPECT_EQ(run.finish(), 1) << run.err();
    EXPECT_NE(run.err().find("A.GIF: Error (line 708)"), std::string::npos) << run.err();
    std::string edited = small_picture;
    edited[6] = '\x07';
    EXPECT_EQ(read_file(dir / "A.GIF"), edited);
    EXPECT_NE(read_file(dir / "B.GIF"), small_picture);
    EXPECT_EQ(run.listing(), "A.GIF B.GIF");
}

// A stop that comes at the exchange waits for the swap and its flush,
// those of the C library's own signals (32 and 33) too: the new GIF is in
// and nothing is left beside it.
TEST(swap, a_stop_at_the_exchange_waits_for_the_swap)
{
    for (int stop : {SIGTERM, SIGINT, 32, 33}) {
        SCOPED_TRACE(stop);
        scratch_dir dir;
        prepare(dir);
        held_run run(dir, file_systems[0], {}, "exchange");
        ASSERT_TRUE(run.held());
        ASSERT_EQ(::kill(run.child(), stop), 0);
        EXPECT_EQ(run.finish(), 128 + stop);
        EXPECT_EQ(read_file(dir / "PIC.GIF"), with_sunset);
        EXPECT_EQ(run.listing(), "NOTE PIC.GIF");
    }
}

TEST(swap, every_stop_leaves_only_the_gif)
{
    // Every signal that ends a program by default, those a board's jobs
    // meet (a CPU limit, a profiler, a hang-up) and those nobody expects.
    const int stops[] = {SIGKILL, SIGTERM, SIGINT,  SIGHUP,    SIGQUIT, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1,
                         SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR,  SIGSYS,  SIGIO,   SIGRTMIN, SIGRTMAX};
    for (const file_system& system : file_systems) {
        for (int stop : stops) {
            SCOPED_TRACE(std::string(system.name) + ": signal " + std::to_string(stop) + " " + strsignal(stop));
            scratch_dir dir;
            prepare(dir);
            held_run run(dir, system);
            ASSERT_TRUE(run.held());
            ::kill(run.child(), stop);
            EXPECT_EQ(wait_for_end(run.child()), 128 + stop);
            // A kill leaves nothing of an unnamed copy; SIGKILL cannot be
            // caught, so a named one may stay, whole.
            if (stop == SIGKILL && !system.lacks.empty())
                EXPECT_EQ(run.listing().substr(0, 15), "NOTE PIC.GIF gc");
            else
                EXPECT_EQ(run.listing(), "NOTE PIC.GIF");
            EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
        }
    }
}

TEST(swap, a_stop_blocked_at_start_stays_blocked)
{
    // A wrapper starts its jobs with SIGTERM blocked: the run must not
    // unblock it, and ends as it would have without the signal.
    for (const file_system& system : file_systems) {
        SCOPED_TRACE(system.name);
        scratch_dir dir;
        prepare(dir);
        held_run run(dir, system, [] {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGTERM);
            ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        });
        ASSERT_TRUE(run.held());
        ::kill(run.child(), SIGTERM);
        EXPECT_EQ(run.finish(), 0);
        EXPECT_EQ(read_file(dir / "PIC.GIF"), with_sunset);
        EXPECT_EQ(run.listing(), "NOTE PIC.GIF");
    }
}

TEST(swap, a_named_copy_that_vanishes_leaves_the_gif_as_it_was)
{
    scratch_dir dir;
    prepare(dir);
    held_run run(dir, file_systems[1]);
    ASSERT_TRUE(run.held());
    std::string copy = copy_name(run.child());
    ASSERT_EQ(::unlink((dir / copy).c_str()), 0);
    EXPECT_EQ(run.finish(), 1);
    // The GIF went aside, the copy could not follow: the GIF is back.
    EXPECT_NE(run.err().find("Error (line 182): Cannot rename \"" + copy + "\" to \"PIC.GIF\"."), std::string::npos)
        << run.err();
    EXPECT_EQ(read_file(dir / "PIC.GIF"), picture);
    EXPECT_EQ(run.listing(), "NOTE PIC.GIF");
}

namespace {

// A small ext4 file system of the test's own on a loop device, as root;
// nothing where the kernel or the machine refuses (a container).
class loop_mount {
public:
    explicit loop_mount(const std::string& mkfs_options)
    {
        if (::geteuid() != 0) return;
        std::string image = holder_ / "fs.img";
        std::string quiet = " >/dev/null 2>&1";
        if (std::system(("truncate -s 32M " + image + quiet).c_str()) != 0 ||
            std::system(("mkfs.ext4 -q " + mkfs_options + " " + image + quiet).c_str()) != 0)
            return;
        ::mkdir(mount_point().c_str(), 0755);
        mounted_ = std::system(("mount -o loop " + image + " " + mount_point() + quiet).c_str()) == 0;
    }
    ~loop_mount()
    {
        if (mounted_) (void)!std::system(("umount " + mount_point() + " >/dev/null 2>&1").c_str());
    }
    bool mounted() const { return mounted_; }
    std::string mount_point() const { return holder_ / "mnt"; }
    // As a power cut: the file system stops at once, its journal unflushed,
    // then it is mounted again.
    bool cut_power_and_remount()
    {
        int fd = ::open(mount_point().c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        unsigned flags = 2;   // EXT4_GOING_FLAGS_NOLOGFLUSH
        bool shut = ::ioctl(fd, _IOR('X', 125, unsigned), &flags) == 0;
        ::close(fd);
        std::string quiet = " >/dev/null 2>&1";
        if (std::system(("umount " + mount_point() + quiet).c_str()) != 0) return false;
        mounted_ = std::system(("mount -o loop " + (holder_ / "fs.img") + " " + mount_point() + quiet).c_str()) == 0;
        return shut && mounted_;
    }

private:
    scratch_dir holder_;
    bool mounted_ = false;
};

}  // namespace

TEST(swap, a_power_cut_right_after_a_completed_run_keeps_the_new_gif)
{
    loop_mount fs("");
    if (!fs.mounted()) GTEST_SKIP() << "no loop-mounted ext4 here (needs root and loop devices)";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string dir = fs.mount_point() + "/area" + std::to_string(round);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        write_file(dir + "/PIC.GIF", picture);
        write_file(dir + "/NOTE", "Sunset");
        ::sync();
        spawn_options options;
        options.directory = dir;
        options.files[0] = options.files[1] = options.files[2] = "/dev/null";
        ASSERT_EQ(wait_for_end(spawn(PIXNOTE_PROGRAM, {"-a", "PIC", "NOTE"}, options)), 0);
        ASSERT_TRUE(fs.cut_power_and_remount());
        EXPECT_EQ(read_file(dir + "/PIC.GIF"), with_sunset);
        EXPECT_EQ(list_dir(dir), "NOTE PIC.GIF");
    }
}

TEST(swap, a_power_cut_right_after_a_completed_batch_keeps_every_new_gif)
{
    // The batch form flushes the directory once for many pictures: by the
    // time it ends with status 0, every one of them is on the disk.
    loop_mount fs("");
    if (!fs.mounted()) GTEST_SKIP() << "no loop-mounted ext4 here (needs root and loop devices)";
    std::string dir = fs.mount_point() + "/area";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::vector<std::string> arguments{"-ma"};
    std::string names;
    for (int i = 0; i < 10; ++i) {
        std::string name = "PIC" + std::to_string(i) + ".GIF";
        write_file(dir + "/" + name, picture);
        arguments.push_back(name);
        names += name + (i < 9 ? " " : "");
    }
    ::sync();
    spawn_options options;
    options.directory = dir;
    options.files[0] = options.files[1] = options.files[2] = "/dev/null";
    ASSERT_EQ(wait_for_end(spawn(PIXNOTE_PROGRAM, arguments, options)), 0);
    ASSERT_TRUE(fs.cut_power_and_remount());
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read_file(dir + "/PIC" + std::to_string(i) + ".GIF"), header_89a + commented);
    }
    EXPECT_EQ(list_dir(dir), names);
}

TEST(swap, a_lockless_writer_within_the_same_second_on_coarse_stamps)
{
    // 128-byte inodes keep stamps of whole seconds, as FAT and some
    // network file systems do: two bytes written meanwhile leave the
    // stamp as it was.  A writer that had the GIF open before the run
    // also keeps the system from telling the run of it.
    loop_mount fs("-I 128");
    if (!fs.mounted()) GTEST_SKIP() << "no loop-mounted ext4 here (needs root and loop devices)";
    const std::string changed = picture.substr(0, 6) + std::string("\x05\x00", 2) + picture.substr(8);
    for (bool open_before : {true, false}) {
        SCOPED_TRACE(open_before ? "the writer's file open before the run" : "the writer opens it meanwhile");
        scratch_dir unused;
        std::string dir = fs.mount_point() + (open_before ? "/before" : "/meanwhile");
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        write_file(dir + "/PIC.GIF", picture);
        write_file(dir + "/NOTE", "Sunset");
        int writer = open_before ? ::open((dir + "/PIC.GIF").c_str(), O_WRONLY) : -1;
        spawn_options options;
        options.directory = dir;
        options.files[0] = options.files[1] = "/dev/null";
        options.files[2] = dir + "/../err-" + (open_before ? "b" : "m");
        options.environment = {{"LD_PRELOAD", FAULT_SHIM}, {"PAUSE_AT", "fsync"}, {"PAUSE_FILE", dir + "/../held"}};
        pid_t child = spawn(PIXNOTE_PROGRAM, {"-a", "PIC", "NOTE"}, options);
        for (int tries = 0; tries < 2000 && !file_exists(dir + "/../held"); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(file_exists(dir + "/../held"));
        if (writer < 0) writer = ::open((dir + "/PIC.GIF").c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::pwrite(writer, "\x05\x00", 2, 6), 2);
        std::remove((dir + "/../held").c_str());
        int status = wait_for_end(child);
        ::close(writer);
        EXPECT_EQ(status, 1);
        EXPECT_NE(read_file(options.files[2]).find("Error (line 708)"), std::string::npos);
        EXPECT_EQ(read_file(dir + "/PIC.GIF"), changed);
        EXPECT_EQ(list_dir(dir), "NOTE PIC.GIF");
    }
}

TEST(swap, many_runs_at_once_without_the_exchange_or_a_no_replace_rename)
{
    // A file system that has neither (as FUSE ones may): the two renames
    // fall back on a link and an unlink, and a run that waited for the
    // GIF's lock must not take the link's change of the new GIF's stamp
    // for another program's write.
    const int runs = 8;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scratch_dir dir;
        write_file(dir / "PIC.GIF", picture);
        std::vector<pid_t> children;
        for (int n = 0; n < runs; ++n) {
            write_file(dir / ("C" + std::to_string(n)), "from node " + std::to_string(n));
            spawn_options options;
            options.directory = dir.path();
            options.files[0] = options.files[1] = "/dev/null";
            options.files[2] = dir / ("err" + std::to_string(n));
            options.environment = {{"LD_PRELOAD", FAULT_SHIM}, {"NO_TMPFILE", "1"}, {"NO_EXCHANGE", "1"},
                                   {"NO_NOREPLACE", "1"}};
            children.push_back(spawn(PIXNOTE_PROGRAM, {"-a", "PIC", "C" + std::to_string(n)}, options));
        }
        decoded_gif result;
        std::vector<int> statuses;
        for (pid_t child : children) statuses.push_back(wait_for_end(child));
        result = decode_gif(read_file(dir / "PIC.GIF"));
        ASSERT_TRUE(result.ok) << result.error;
        for (int n = 0; n < runs; ++n) {
            std::string err = read_file(dir / ("err" + std::to_string(n)));
            EXPECT_EQ(statuses[n], 0) << err;
            bool held = false;
            for (const std::string& c : result.comments) held = held || c == "from node " + std::to_string(n);
            EXPECT_TRUE(held || statuses[n] != 0) << "run " << n;
            std::remove((dir / ("err" + std::to_string(n))).c_str());
            std::remove((dir / ("C" + std::to_string(n))).c_str());
        }
        EXPECT_EQ(list_dir(dir.path()), "PIC.GIF");
    }
}
