// Several nodes at work on one database at once: notepost and noteclr runs
// on different records and on the same record, while another node keeps
// changing fields of the records that the kit never touches, taking the
// record lock as a well-behaved node does.  No record but the targets may
// change its description, no change of the other node may be lost, and
// every target must end in a state one of the runs produced.  A noteclr
// that meets a description other than the one it showed writes nothing and
// says so; it never erases another node's post unseen.
#include "database_builder.h"
#include "run.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace test_support;
namespace db = database_builder;

namespace {

constexpr int record_size = 297;
constexpr int records = 60;
constexpr int header = 14;
// The other node's counter lives in bytes the kit never reads or writes.
constexpr int counter_offset = 4;
constexpr int second_counter_offset = 200;

enum target { posted_alone = 10, erased_alone = 20, contested = 30, duel = 40 };

bool is_target(int index)
{
    return index == posted_alone || index == erased_alone || index == contested || index == duel;
}

std::string name_of(int index) { return "FILE" + std::to_string(index) + ".GIF"; }

std::int64_t record_at(int index) { return header + static_cast<std::int64_t>(index) * record_size; }

// The other node: a locked read-change-write of every record in turn,
// counting up the two counters, until told to stop.  It writes its final
// counts to `report`.
void other_node(const std::string& database, int stop_fd, const std::string& report)
{
    int fd = ::open(database.c_str(), O_RDWR);
    std::vector<std::uint32_t> counts(records, 0);
    char byte;
    for (int round = 0;; ++round) {
        if (::read(stop_fd, &byte, 1) != -1) break;   // the pipe closes when the test is done
        int index = round % records;
        struct flock region {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        region.l_start = record_at(index);
        region.l_len = record_size;
        if (::fcntl(fd, F_OFD_SETLKW, &region) != 0) ::_exit(3);
        unsigned char record[record_size];
        if (::pread(fd, record, record_size, record_at(index)) != record_size) ::_exit(4);
        std::uint32_t value;
        std::memcpy(&value, record + counter_offset, 4);
        ++value;
        std::memcpy(record + counter_offset, &value, 4);
        std::memcpy(record + second_counter_offset, &value, 4);
        if (::pwrite(fd, record, record_size, record_at(index)) != record_size) ::_exit(5);
        region.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &region);
        counts[index] = value;
    }
    std::string out(reinterpret_cast<char*>(counts.data()), counts.size() * 4);
    write_file(report, out);
    ::_exit(0);
}

std::string field_of(const std::string& database, int index)
{
    return database.substr(static_cast<std::size_t>(record_at(index)) + 74, 61);
}

std::string posted_field(const std::string& text)
{
    return db::field(static_cast<int>(text.size()), text + std::string(60 - text.size(), ' '));
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Puts a record's stored description back as a well-behaved node would:
// under the record's lock, waited for while the other node holds it.
void store_description(const std::string& database, int index, const std::string& field)
{
    for (int tries = 0;; ++tries) {
        try {
            db::held_lock node(database, record_at(index), record_size);
            db::poke(database, record_at(index) + 74, field);
            return;
        } catch (const std::runtime_error&) {
            if (tries == 1000) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

}  // namespace

TEST(nodes, concurrent_posts_and_erasures_lose_nothing)
{
    scratch_dir root;
    std::vector<db::record> list;
    for (int i = 0; i < records; ++i) list.push_back({name_of(i), "Stored " + std::to_string(i)});
    // The database lives on drive D:, and three nodes share it.
    std::filesystem::create_directories(root / "drive-d/FILES");
    const std::string database_path = root / "drive-d/FILES/ALLFILES.DAT";
    write_file(database_path, db::allfiles(record_size, list));
    const std::string original = read_file(database_path);
    // The two texts that contend for one record are of one length: a
    // shorter post keeps the end of a longer stored one, which would make
    // the state depend on the order as well as on the winner.
    const char* texts[] = {"", "640x480x256 Posted by node one", "320x200x16 Posted by node 2!!",
                           "800x600x256 Posted by node 3!"};
    for (int node = 1; node <= 3; ++node) {
        std::string home = root / ("node" + std::to_string(node));
        std::filesystem::create_directories(home);
        write_file(home + "/MAKEWILD.DAT", db::makewild("D:\\FILES\\"));
        std::string text = texts[node];
        std::string tag = text.substr(0, text.find(' '));
        write_file(home + "/pixnote.sdi", tag + "\r\n" + text.substr(tag.size() + 1));
    }

    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    pid_t writer = ::fork();
    if (writer == 0) {
        ::close(stop[1]);
        other_node(database_path, stop[0], root / "counts");
    }
    ::close(stop[0]);

    auto node = [&](int number, const std::string& program, const std::string& argument,
                    const std::string& answer) {
        run_options options;
        options.directory = root / ("node" + std::to_string(number));
        options.environment = {{"DOSDRIVE_D", root / "drive-d"}};
        options.input = answer;
        return run(program, {argument}, options);
    };

    // noteclr against notepost on one record: the erase and the post in
    // either order, or the erase refused because the post came between
    // noteclr's search and its write.
    const std::string duel_stored = field_of(original, duel);
    int duel_erased = 0, duel_posted_after = 0, duel_refused = 0;

    const int rounds = 15;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        store_description(database_path, duel, duel_stored);
        run_result results[7];
        std::thread runs[] = {
            std::thread([&] { results[0] = node(1, NOTEPOST_PROGRAM, "D:\\PICS\\" + name_of(posted_alone), ""); }),
            std::thread([&] { results[1] = node(2, NOTECLR_PROGRAM, name_of(erased_alone), "y\n"); }),
            std::thread([&] { results[2] = node(2, NOTEPOST_PROGRAM, "D:\\PICS\\" + name_of(contested), ""); }),
            std::thread([&] { results[3] = node(3, NOTEPOST_PROGRAM, "D:\\PICS\\" + name_of(contested), ""); }),
            std::thread([&] { results[4] = node(1, NOTECLR_PROGRAM, name_of(contested), "y\n"); }),
            std::thread([&] { results[5] = node(2, NOTECLR_PROGRAM, name_of(duel), "y\n"); }),
            std::thread([&] { results[6] = node(3, NOTEPOST_PROGRAM, "D:\\PICS\\" + name_of(duel), ""); }),
        };
        for (auto& t : runs) t.join();
        for (int i : {0, 1, 2, 3, 6}) EXPECT_EQ(results[i].status, 0) << results[i].out << results[i].err;
        // A noteclr whose description a post changed after the search ends
        // with status 1 and says so.
        for (int i : {4, 5}) {
            if (results[i].status == 0) continue;
            EXPECT_EQ(results[i].status, 1);
            EXPECT_TRUE(ends_with(results[i].out, "\r\nERROR!...the description of " + name_of(i == 4 ? contested : duel) +
                                                      " changed in database; nothing written"))
                << escaped(results[i].out);
        }

        std::string now = read_file(database_path);
        EXPECT_EQ(field_of(now, posted_alone), posted_field(texts[1]));
        EXPECT_EQ(field_of(now, erased_alone), std::string(61, '\0'));
        std::string last = field_of(now, contested);
        EXPECT_TRUE(last == posted_field(texts[2]) || last == posted_field(texts[3]) ||
                    last == std::string(61, '\0'))
            << escaped(last);
        if (results[4].status != 0) {
            EXPECT_NE(last, std::string(61, '\0'));
        }
        // What noteclr erased is what it showed: the post when the erase
        // came last, the stored description when the post came after it.
        const std::string duel_field = field_of(now, duel);
        auto showed = [&](const std::string& text) {
            return results[5].out.find("\r\n" + name_of(duel) + ": " + text + "\r\n\r\nErase Description (y/n)?") !=
                   std::string::npos;
        };
        if (results[5].status != 0) {
            EXPECT_EQ(duel_field, posted_field(texts[3]));
            EXPECT_TRUE(showed("Stored " + std::to_string(duel))) << escaped(results[5].out);
            ++duel_refused;
        } else if (duel_field == std::string(61, '\0')) {
            EXPECT_TRUE(showed(texts[3])) << escaped(results[5].out);
            ++duel_erased;
        } else {
            EXPECT_EQ(duel_field, posted_field(texts[3]));
            EXPECT_TRUE(showed("Stored " + std::to_string(duel))) << escaped(results[5].out);
            ++duel_posted_after;
        }
        for (int i = 0; i < records; ++i) {
            if (is_target(i)) continue;
            EXPECT_EQ(field_of(now, i), field_of(original, i)) << "record " << i;
        }
    }

    ::close(stop[1]);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string counts = read_file(root / "counts");
    ASSERT_EQ(counts.size(), records * 4u);
    std::string final_database = read_file(database_path);
    ASSERT_EQ(final_database.size(), original.size());
    int changed_by_other_node = 0;
    for (int i = 0; i < records; ++i) {
        std::uint32_t expected, stored, second;
        std::memcpy(&expected, counts.data() + i * 4, 4);
        std::memcpy(&stored, final_database.data() + record_at(i) + counter_offset, 4);
        std::memcpy(&second, final_database.data() + record_at(i) + second_counter_offset, 4);
        // The original pattern bytes start the count; the other node's last
        // value must be what the record holds.
        if (expected != 0) {
            ++changed_by_other_node;
            EXPECT_EQ(stored, expected) << "record " << i;
            EXPECT_EQ(second, expected) << "record " << i;
        }
        // Every byte but the counters and the targets' fields is as it was.
        std::string want = original.substr(record_at(i), record_size);
        std::string got = final_database.substr(record_at(i), record_size);
        if (expected != 0) {
            std::memcpy(want.data() + counter_offset, &expected, 4);
            std::memcpy(want.data() + second_counter_offset, &expected, 4);
        }
        if (is_target(i)) want.replace(74, 61, got.substr(74, 61));
        EXPECT_EQ(escaped(got), escaped(want)) << "record " << i;
    }
    EXPECT_EQ(changed_by_other_node, records);
    std::printf("%d rounds of seven runs; the other node wrote every record meanwhile\n", rounds);
    std::printf("noteclr against notepost: erased last %d, posted after the erase %d, "
                "erase refused for a post it had not shown %d\n",
                duel_erased, duel_posted_after, duel_refused);
}

TEST(nodes, an_append_in_progress_is_no_damage)
{
    // Another node appends whole records, each with one write, while
    // notepost posts again and again: the system copies an appended record
    // in pieces, so a post may see a length that ends inside one.  That is
    // an append in progress, never damage, and the records before it are
    // whole: every post must succeed.
    scratch_dir root;
    std::vector<db::record> list;
    for (int i = 0; i < records; ++i) list.push_back({name_of(i), "Stored " + std::to_string(i)});
    const std::string database_path =
        db::make_board(root.path(), "FILES\\", "FILES", db::allfiles(record_size, list));
    write_file(root / "pixnote.sdi", "640x480x256\r\nPosted while another node appends");

    std::atomic<bool> stop{false};
    std::atomic<long> appended{0};
    std::thread appender([&] {
        int fd = ::open(database_path.c_str(), O_WRONLY | O_APPEND);
        const std::string record = db::record_bytes(record_size, records, {"APPENDED.ZIP", "appended"});
        // Paced (some 8,000 records a second) and bounded, so the appends
        // outlast the posts on a loaded machine and the file stays a few
        // tens of megabytes.
        while (!stop && appended < 400000) {
            if (::write(fd, record.data(), record.size()) != record_size) break;
            if (++appended % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });
    const int posts = 120;
    int failed = 0;
    for (int post = 0; post < posts; ++post) {
        SCOPED_TRACE("post " + std::to_string(post));
        run_options options;
        options.directory = root.path();
        run_result result = run(NOTEPOST_PROGRAM, {"D:\\PICS\\" + name_of(posted_alone)}, options);
        EXPECT_EQ(result.status, 0) << escaped(result.out);
        if (result.status != 0) ++failed;
    }
    const bool still_appending = !stop && appended < 400000;
    stop = true;
    appender.join();
    EXPECT_TRUE(still_appending) << "the appends ended before the posts";
    const std::string after = read_file(database_path);
    EXPECT_EQ(field_of(after, posted_alone), posted_field("640x480x256 Posted while another node appends"));
    EXPECT_EQ((after.size() - header) % record_size, 0u);
    std::printf("%d posts beside %ld appended records: %d failed\n", posts, appended.load(), failed);
}

namespace {

// A maintenance tool that replaces ALLFILES.DAT again and again: it reads
// the file, writes a copy beside it and renames the copy over it.  With
// `whole_file_lock` it holds a write lock on all the file's bytes, of the
// kind the kit takes on a record, from its read to its rename.
struct replacer {
    replacer(std::string database, bool lock) : path(std::move(database)), whole_file_lock(lock) {}

    std::string path;
    bool whole_file_lock;
    std::mutex between_rounds;
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};

    void run()
    {
        for (; !stop; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
            std::lock_guard<std::mutex> round(between_rounds);
            int fd = ::open(path.c_str(), O_RDWR);
            if (fd < 0) return;
            struct flock all {};
            all.l_type = F_WRLCK;
            all.l_whence = SEEK_SET;
            if (whole_file_lock && ::fcntl(fd, F_OFD_SETLKW, &all) != 0) return;
            std::string bytes = read_file(path);
            write_file(path + ".new", bytes);
            ::rename((path + ".new").c_str(), path.c_str());
            ::close(fd);
            ++rounds;
        }
    }
};

}  // namespace

TEST(nodes, a_replacer_that_holds_the_whole_file_lock_loses_no_post)
{
    // A post that ends with status 0 is in the database the board reads.
    // A replacer that holds no lock can copy the file before the post and
    // rename its copy over it after the post's checks: that is counted, not
    // held against the kit, and shows why the lock is needed.
    std::map<bool, int> lost, posted;
    for (bool whole_file_lock : {true, false}) {
        SCOPED_TRACE(whole_file_lock ? "a replacer holding the whole-file lock" : "a replacer without locks");
        scratch_dir root;
        std::vector<db::record> list;
        for (int i = 0; i < records; ++i) list.push_back({name_of(i), "Stored " + std::to_string(i)});
        replacer tool(db::make_board(root.path(), "FILES\\", "FILES", db::allfiles(record_size, list)),
                      whole_file_lock);
        std::thread maintenance([&tool] { tool.run(); });
        for (int post = 0; post < 100; ++post) {
            const std::string text = "640x480x256 Post number " + std::to_string(post);
            write_file(root / "pixnote.sdi", "640x480x256\r\nPost number " + std::to_string(post));
            run_options options;
            options.directory = root.path();
            run_result result = run(NOTEPOST_PROGRAM, {"D:\\PICS\\" + name_of(posted_alone)}, options);
            std::string now;
            {
                std::lock_guard<std::mutex> between(tool.between_rounds);
                now = read_file(tool.path);
            }
            if (result.status != 0) {
                EXPECT_EQ(result.status, 1);
                continue;
            }
            ++posted[whole_file_lock];
            if (field_of(now, posted_alone) != posted_field(text)) ++lost[whole_file_lock];
        }
        tool.stop = true;
        maintenance.join();
        std::printf("%s: %ld replacements; of 100 posts %d ended with status 0, %d of them lost\n",
                    whole_file_lock ? "with the whole-file lock" : "without locks", tool.rounds.load(),
                    posted[whole_file_lock], lost[whole_file_lock]);
    }
    EXPECT_EQ(lost[true], 0);
    EXPECT_GT(posted[true], 0);
}
