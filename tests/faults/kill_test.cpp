// pixnote killed outright at every moment of a rewrite: whenever the kill
// lands, the picture is under its own name, old or new.  The copy has no
// name until the swap, so a kill leaves it behind only in the moment
// between its naming and the old GIF's removal, and then whole.
#include "gif_decode.h"
#include "gif_writer.h"
#include "scratch.h"
#include "spawn.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

using namespace test_support;

namespace {

std::string big_picture()
{
    // Several megabytes of frames, a comment among them.
    gif_writer gif;
    gif.header("87a", 400, 300, 0xF7).comment("before the frames");
    for (int frame = 0; frame < 60; ++frame) {
        gif.graphic_control(5).image(400, 300, 0, frame);
        if (frame == 30) gif.comment("half way");
    }
    return gif.trailer();
}

pid_t start(const std::string& directory, const std::vector<std::string>& arguments)
{
    spawn_options options;
    options.directory = directory;
    options.files[1] = options.files[2] = "/dev/null";
    return spawn(PIXNOTE_PROGRAM, arguments, options);
}

// What the directory holds, with each file told apart by its content.
std::string state(const std::string& directory, const std::string& old_gif, const std::string& new_gif)
{
    std::string out;
    for (const std::string& name : names_in(directory)) {
        if (name == "note.txt") continue;
        std::string bytes = read_file(directory + "/" + name);
        std::string what = bytes == old_gif ? "old" : bytes == new_gif ? "new" : "partial";
        // Temporary names carry the process number: keep only their ending.
        std::string shown = name.rfind("gc", 0) == 0 ? "gc." + name.substr(name.rfind('.') + 1) : name;
        out += (out.empty() ? "" : " ") + shown + "=" + what;
    }
    return out;
}

void kill_at_every_moment(const std::vector<std::string>& arguments)
{
    const std::string old_gif = big_picture();
    std::string new_gif;
    double run_seconds = 0;
    {
        // One whole run: the new GIF, and how long a run takes.
        scratch_dir dir;
        write_file(dir / "pic.gif", old_gif);
        write_file(dir / "note.txt", "Sunset over the bay");
        auto begin = std::chrono::steady_clock::now();
        int status = wait_for_end(start(dir.path(), arguments));
        run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        ASSERT_EQ(status, 0);
        new_gif = read_file(dir / "pic.gif");
        ASSERT_NE(new_gif, old_gif);
    }

    // The states a kill may leave, and how often each was seen.
    const std::map<std::string, int> allowed = {
        {"pic.gif=old", 0},                         // before the swap
        {"gc.0=new pic.gif=old", 0},                // the copy named, not yet swapped
        {"gc.0=old pic.gif=new", 0},                // swapped, the old GIF not yet removed
        {"pic.gif=new", 0},                         // done
    };
    std::map<std::string, int> seen = allowed;
    const int runs = 150;
    for (int run = 0; run < runs; ++run) {
        scratch_dir dir;
        write_file(dir / "pic.gif", old_gif);
        write_file(dir / "note.txt", "Sunset over the bay");
        // Spread the kills over the whole run, a little past its end.
        long nanoseconds = static_cast<long>(run_seconds * 1.2e9 * run / runs);
        pid_t child = start(dir.path(), arguments);
        timespec pause{nanoseconds / 1000000000, nanoseconds % 1000000000};
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        wait_for_end(child);
        std::string found = state(dir.path(), old_gif, new_gif);
        SCOPED_TRACE("kill after " + std::to_string(nanoseconds / 1000) + " us");
        EXPECT_TRUE(allowed.count(found)) << found;
        ++seen[found];
    }
    std::string tally;
    for (auto& [name, count] : seen) tally += "  " + name + ": " + std::to_string(count) + "\n";
    std::printf("one run %.1f ms; states after %d kills:\n%s", run_seconds * 1000, runs, tally.c_str());
    // The kills must have landed both before and after the swap.
    EXPECT_GT(seen["pic.gif=old"], 0);
    EXPECT_GT(seen["pic.gif=new"], 0);
}

}  // namespace

TEST(kill, delete_mode_never_loses_the_picture) { kill_at_every_moment({"-d", "PIC.GIF"}); }

TEST(kill, add_mode_never_loses_the_picture) { kill_at_every_moment({"-a", "PIC.GIF", "NOTE.TXT"}); }

TEST(kill, twenty_kills_in_one_file_area_leave_at_most_one_stray_file)
{
    // A 40 MB picture, killed at random moments of twenty runs in the same
    // directory, then rewritten once more in full.
    gif_writer gif;
    gif.header("87a", 640, 480, 0xF7).comment("before the frames");
    for (int frame = 0; frame < 240; ++frame) gif.image(640, 480, 0, frame);
    const std::string big = gif.trailer();
    ASSERT_GT(big.size(), 40000000u);
    scratch_dir dir;
    write_file(dir / "pic.gif", big);
    write_file(dir / "note.txt", "Sunset over the bay");
    std::srand(20);
    for (int run = 0; run < 20; ++run) {
        pid_t child = start(dir.path(), {"-a", "PIC.GIF", "NOTE.TXT"});
        long microseconds = std::rand() % 150000;
        timespec pause{0, microseconds * 1000};
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        wait_for_end(child);
    }
    ASSERT_EQ(wait_for_end(start(dir.path(), {"-a", "PIC.GIF", "NOTE.TXT"})), 0);
    std::vector<std::string> names = names_in(dir.path());
    EXPECT_LE(names.size(), 3u) << list_dir(dir.path());
    std::printf("after the kills and one more run: %s\n", list_dir(dir.path()).c_str());
    EXPECT_TRUE(decode_gif(read_file(dir / "pic.gif")).ok);
}

// The batch form stopped part way: every picture already swapped has its
// line before the run ends, and nothing is left beside the pictures.
TEST(kill, a_stopped_batch_gives_the_line_of_every_picture_it_rewrote)
{
    const std::string commented = gif_writer().header().comment("old").image().trailer();
    const std::string stripped = gif_writer().header().image().trailer();
    // Built by appending: GCC 12 at -O3 warns falsely about "P" + string.
    auto picture_name = [](int i) {
        std::string name = "P";
        name += std::to_string(i);
        return name + ".GIF";
    };
    for (int after_ms : {30, 60, 120}) {
        SCOPED_TRACE(after_ms);
        scratch_dir dir;
        std::vector<std::string> arguments{"-md"};
        for (int i = 0; i < 400; ++i) {
            std::string name = picture_name(i);
            write_file(dir / name, commented);
            arguments.push_back(name);
        }
        spawn_options options;
        options.directory = dir.path();
        options.files[1] = dir / "out.txt";
        options.files[2] = "/dev/null";
        pid_t child = spawn(PIXNOTE_PROGRAM, arguments, options);
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        ::kill(child, SIGTERM);
        int status = wait_for_end(child);
        std::string out = read_file(dir / "out.txt");
        int rewritten = 0, reported = 0, others = 0;
        for (int i = 0; i < 400; ++i) {
            std::string name = picture_name(i);
            std::string bytes = read_file(dir / name);
            if (bytes == stripped) ++rewritten;
            else if (bytes != commented) ++others;
            if (out.find(name + ": rewritten.\r\n") != std::string::npos) ++reported;
        }
        EXPECT_EQ(others, 0);
        EXPECT_EQ(rewritten, reported) << "status " << status;
        EXPECT_EQ(names_in(dir.path()).size(), 401u);
    }
}
