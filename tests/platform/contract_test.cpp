// The platform layer's contract that holds alike on every system: DOS
// names that differ only in case, DOS text streams, a rewrite that
// replaces only its own file, a missing file told apart, a small file
// replaced whole, buffered reading, the bounded wait and the record lock's
// wait.  Both the Linux and the Windows suite run these; what only one
// system has stays in its own suite.
#include "file_bytes.h"
#include "created_file.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/this_process.h"
#include "platform/rewrite.h"
#include "platform/streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

namespace {

using test_support::created;

// The names in a directory as they are spelled on disk, sorted.
std::string list_dir(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

// A fresh directory under the temporary area, the current one while the
// test runs, removed with everything in it afterwards.
class platform_contract : public ::testing::Test {
protected:
    platform_contract()
    {
        previous_ = fs::current_path();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kit-contract-" + std::string(test->name()));
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        fs::current_path(dir_);
    }
    ~platform_contract() override
    {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

private:
    fs::path previous_;
    fs::path dir_;
};

}  // namespace

TEST_F(platform_contract, text_streams_write_cr_lf_and_binary_streams_do_not)
{
    {
        platform::output_stream text(created("T.TXT"), platform::output_stream::mode::text);
        platform::output_stream binary(created("B.BIN"), platform::output_stream::mode::binary);
        for (auto* stream : {&text, &binary}) {
            stream->write("a\nb\r\n");
            stream->put('\n');
            stream->print("%d%s", 7, "\n\n");
            ASSERT_TRUE(stream->close());
        }
    }
    EXPECT_EQ(read_file("T.TXT"), "a\r\nb\r\r\n\r\n7\r\n\r\n");
    EXPECT_EQ(read_file("B.BIN"), "a\nb\r\n\n7\n\n");

    // The formats of mingw-w64's own C99 printf, which print goes through.
    platform::output_stream sized(created("Z.TXT"), platform::output_stream::mode::binary);
    sized.print("%zu %lld %s", static_cast<std::size_t>(42), -5LL, "x");
    ASSERT_TRUE(sized.close());
    EXPECT_EQ(read_file("Z.TXT"), "42 -5 x");

    // A file's bytes are never translated on the way in.
    write_file("IN.TXT", "a\r\nb\x1A" "c");
    platform::input_stream in = platform::open_input("in.txt");
    std::string got(16, '\0');
    got.resize(in.read(got.data(), got.size()));
    EXPECT_EQ(got, "a\r\nb\x1A" "c");

    // A large block crosses the buffer boundary with every line feed translated.
    std::string block(200000, 'x');
    for (std::size_t i = 0; i < block.size(); i += 1000) block[i] = '\n';
    platform::output_stream big(created("BIG.TXT"), platform::output_stream::mode::text);
    big.write(block);
    ASSERT_TRUE(big.close());
    std::string expected;
    for (char c : block) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(read_file("BIG.TXT"), expected);
}

// A rewrite (pixnote's): the copy takes only a name that is free, and the
// swap replaces nothing but the file it was made for, which keeps its
// spelling on disk; where the last checks find the file changed, it stays
// as it is.  Either way no copy and no aside name is left.
TEST_F(platform_contract, a_rewrite_takes_only_free_names_and_replaces_only_its_file)
{
    struct row {
        const char* name;
        bool changed;   // another program writes the file before the commit
        platform::rewrite_step expected;
        const char* picture_after;
    };
    const row rows[] = {
        {"swapped in", false, platform::rewrite_step::done, "new picture"},
        {"changed meanwhile", true, platform::rewrite_step::changed, "old pictur2"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file("pic.gif", "old picture");
        write_file("gc1.0", "another run's copy");
        write_file("gc1.1", "another run's aside");
        {
            platform::rewrite rewrite("gc1.");
            ASSERT_FALSE(rewrite.open("PIC.GIF"));
            EXPECT_EQ(rewrite.where().entry, "pic.gif");
            char read[16] = {};
            EXPECT_EQ(rewrite.input().read(read, sizeof read), 11u);
            ASSERT_FALSE(rewrite.create_copy());
            ASSERT_TRUE(rewrite.output().write("new picture", 11));
            if (r.changed) {
                std::fstream other("pic.gif", std::ios::binary | std::ios::in | std::ios::out);
                other.seekp(10);
                other << '2';
            }
            EXPECT_EQ(rewrite.commit().step, r.expected);
            EXPECT_EQ(rewrite.leftover(), "");
        }
        EXPECT_EQ(read_file("pic.gif"), r.picture_after);
        EXPECT_EQ(read_file("gc1.0"), "another run's copy");
        EXPECT_EQ(read_file("gc1.1"), "another run's aside");
        EXPECT_EQ(list_dir("."), "gc1.0 gc1.1 pic.gif");
        fs::remove("pic.gif");
    }

    // A directory that is not there holds no copy.
    platform::rewrite lost("gc2.");
    EXPECT_EQ(lost.open("NODIR\\PIC.GIF").step, platform::rewrite_step::not_opened);
    EXPECT_EQ(list_dir("."), "gc1.0 gc1.1");
}

TEST_F(platform_contract, an_open_tells_a_missing_file_from_one_refused)
{
    fs::create_directory("adir");
    write_file("here.txt", "x");
    EXPECT_EQ(platform::file::open_read("NOT.HERE").why(), platform::open_failure::missing);
    EXPECT_EQ(platform::file::open_read("NODIR\\NOT.HERE").why(), platform::open_failure::missing);
    EXPECT_EQ(platform::open_input("NOT.HERE").why(), platform::open_failure::missing);
    EXPECT_EQ(platform::file::open_read("ADIR").why(), platform::open_failure::other);
    // A directory is never opened as a file, for writing either.
    EXPECT_FALSE(platform::file::open_read_write("adir").is_open());
    platform::file here = platform::file::open_read("HERE.TXT");
    EXPECT_TRUE(here.is_open());
    EXPECT_EQ(here.why(), platform::open_failure::none);
}

namespace {

// A small file replaced whole: false where the first step refused it.
bool replace_whole(const char* name, std::string_view bytes, platform::rewrite_step* step = nullptr)
{
    platform::rewrite whole("");
    platform::rewrite_failure failure = whole.open_whole(name);
    if (!failure) {
        EXPECT_TRUE(whole.output().write(bytes.data(), bytes.size()));
        failure = whole.commit();
    }
    if (step) *step = failure.step;
    return !failure;
}

}  // namespace

TEST_F(platform_contract, a_small_file_is_replaced_whole_under_its_spelling)
{
    write_file("PIXNOTE.SDI", "an older and longer description");
    EXPECT_TRUE(replace_whole("pixnote.sdi", "new"));
    EXPECT_EQ(list_dir("."), "PIXNOTE.SDI");
    EXPECT_EQ(read_file("PIXNOTE.SDI"), "new");
    EXPECT_TRUE(replace_whole("PIXNOTE.SDI", ""));
    EXPECT_EQ(read_file("PIXNOTE.SDI"), "");

    // A new file gets the spelling given; the first step alone leaves
    // nothing.
    {
        platform::rewrite fresh("");
        EXPECT_FALSE(fresh.open_whole("fresh.sdi"));
    }
    EXPECT_EQ(list_dir("."), "PIXNOTE.SDI");
    EXPECT_TRUE(replace_whole("fresh.sdi", "x"));
    EXPECT_EQ(list_dir("."), "PIXNOTE.SDI fresh.sdi");

    // A directory is no file to replace, and nothing is left beside it.
    fs::create_directory("busy.sdi");
    platform::rewrite_step step{};
    EXPECT_FALSE(replace_whole("BUSY.SDI", "x", &step));
    EXPECT_EQ(step, platform::rewrite_step::not_opened);
    EXPECT_EQ(list_dir("."), "PIXNOTE.SDI busy.sdi fresh.sdi");
    EXPECT_EQ(list_dir("busy.sdi"), "");
}

TEST_F(platform_contract, input_stream_reads_bytes_and_blocks)
{
    std::string content;
    for (int i = 0; i < 300000; ++i) content += static_cast<char>(i * 7);
    write_file("in.bin", content);
    platform::input_stream in = platform::open_input("IN.BIN");
    ASSERT_TRUE(in.is_open());
    std::string got;
    got += static_cast<char>(in.get());
    std::string block(100000, '\0');
    block.resize(in.read(block.data(), block.size()));
    got += block;
    for (int c; (c = in.get()) >= 0;) got += static_cast<char>(c);
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(got, content);

    // Passing over bytes lands where reading them would have.
    platform::input_stream again = platform::open_input("IN.BIN");
    std::size_t at = 0;
    for (std::size_t step : {1u, 255u, 70000u, 3u, 131072u}) {
        ASSERT_EQ(again.skip(step), step);
        at += step;
        ASSERT_EQ(again.get(), static_cast<unsigned char>(content[at]));
        ++at;
    }
    EXPECT_EQ(again.skip(1u << 30), content.size() - at);
    EXPECT_EQ(again.get(), -1);
    EXPECT_FALSE(platform::open_input("NOT.HERE").is_open());
}

TEST_F(platform_contract, record_lock_held_elsewhere_is_waited_for_but_not_for_ever)
{
    using namespace std::chrono_literals;
    write_file("allfiles.dat", std::string(1000, 'r'));
    platform::file holder = platform::file::open_read_write("ALLFILES.DAT");
    platform::file waiter = platform::file::open_read_write("ALLFILES.DAT");
    ASSERT_TRUE(holder.lock(100, 50));

    // Other bytes are granted at once.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(waiter.lock(150, 50));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_TRUE(waiter.unlock(150, 50));

    // A lock released while we wait is granted.
    std::thread release([&holder] {
        std::this_thread::sleep_for(300ms);
        holder.unlock(100, 50);
    });
    started = std::chrono::steady_clock::now();
    EXPECT_TRUE(waiter.lock(120, 10));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    release.join();
    ASSERT_TRUE(waiter.unlock(120, 10));

    // One held past the wait is given up on after about ten seconds, on
    // every system alike.
    ASSERT_TRUE(holder.lock(100, 50));
    started = std::chrono::steady_clock::now();
    EXPECT_FALSE(waiter.lock(140, 20));
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(waiter.why_not_locked(), platform::lock_failure::held_elsewhere);
    // The wait is counted on this clock, the monotonic one, on every system.
    EXPECT_GE(waited, std::chrono::milliseconds(platform::lock_wait_milliseconds));
    EXPECT_LT(waited, std::chrono::milliseconds(platform::lock_wait_milliseconds) + 2s);

    // A lock that cannot be taken at all is no wait.
    platform::file closed;
    EXPECT_FALSE(closed.lock(0, 10));
    EXPECT_EQ(closed.why_not_locked(), platform::lock_failure::other);
}

// Every lock and retry waits through this one: the pauses go on until the
// time is up on the monotonic clock, however long each of them lasts, and
// then end at once.
TEST(bounded_wait, ends_when_its_time_is_up_however_long_the_pauses)
{
    using namespace std::chrono_literals;
    struct row {
        const char* name;
        int limit_milliseconds;
        int pause_milliseconds;
    };
    const row rows[] = {
        {"short pauses", 200, 1},
        {"pauses longer than a system tick", 200, 30},
        {"one pause past the limit", 50, 120},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto started = std::chrono::steady_clock::now();
        platform::bounded_wait wait(r.limit_milliseconds);
        int pauses = 0;
        while (wait.pause(r.pause_milliseconds)) ++pauses;
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(wait.over());
        EXPECT_GE(pauses, 1);
        EXPECT_GE(waited, std::chrono::milliseconds(r.limit_milliseconds));
        EXPECT_LT(waited, std::chrono::milliseconds(r.limit_milliseconds + r.pause_milliseconds) + 500ms);
        // Over, it pauses no more.
        const auto after = std::chrono::steady_clock::now();
        EXPECT_FALSE(wait.pause(1000));
        EXPECT_LT(std::chrono::steady_clock::now() - after, 100ms);
    }
    platform::bounded_wait none(0);
    EXPECT_TRUE(none.over());
    EXPECT_FALSE(none.pause(1000));
}
