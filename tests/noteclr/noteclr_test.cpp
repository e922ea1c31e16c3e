// noteclr run as the operator runs it, on a board in a scratch directory:
// every outcome, every kind of answer, and another node writing the same
// record while noteclr waits for the answer.
#include "database_builder.h"
#include "run.h"
#include "scratch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace test_support;
namespace db = database_builder;

namespace {

constexpr int size = 180;
const std::string sixty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567";

// In file order; the search meets them from the end.
const std::vector<db::record> records = {
    {"PIC.GIF", "An older upload"},          // 0
    {"PIC.GIF", "Uploaded today"},           // 1: found for PIC.GIF, 6 turns
    {"Name.Gif", "Mixed case"},              // 2: 5 turns
    {"PIC.GIF", "deleted", 1},               // 3: not in use
    {"EMPTY.ZIP", ""},                       // 4: 3 turns
    {"LONG.TXT", sixty, 0, -1, 100},         // 5: 2 turns, a length above 60
    {"HIGH.TXT", sixty, 0, -1, 200},         // 6: 1 turn, a length that counts as negative
};

std::string prompt(const std::string& name, const std::string& description)
{
    return "\r\n" + name + ": " + description + "\r\n\r\nErase Description (y/n)?";
}

std::string erased(const std::string& database, int index)
{
    return db::with_field(database, size, index, std::string(61, '\0'));
}

}  // namespace

TEST(noteclr, every_outcome)
{
    const std::string database = db::allfiles(size, records);
    struct row {
        const char* name;
        std::vector<std::string> arguments;
        bool has_makewild, has_database;
        std::string out;
        int status;
        std::string database_after;
    };
    const row rows[] = {
        {"no argument", {}, true, true, "", 0, database},
        {"no argument, no board", {}, false, false, "", 0, ""},
        {"no MAKEWILD.DAT", {"PIC.GIF"}, false, true,
         "\r\n\r\nCannot open MAKEWILD.DAT.\r\nRun from WC Home Node.", 1, database},
        {"no ALLFILES.DAT", {"PIC.GIF"}, true, false,
         "\a\r\n\r\n\rCannot open FILES\\ALLFILES.DAT -- check MakeWild!.", 1, ""},
        {"no record of the name", {"other.gif"}, true, true,
         db::spinner_turns(7) + "\r\nERROR!...cannot locate OTHER.GIF in database", 1, database},
        {"a drive and directory are not taken off", {"d:\\gifs\\pic.gif"}, true, true,
         db::spinner_turns(7) + "\r\nERROR!...cannot locate D:\\GIFS\\PIC.GIF in database", 1, database},
        {"erased: the record nearest the end", {"PIC.GIF"}, true, true,
         db::spinner_turns(6) + " " + prompt("PIC.GIF", "Uploaded today"), 0, erased(database, 1)},
        {"the stored spelling is shown", {"name.gif"}, true, true,
         db::spinner_turns(5) + " " + prompt("Name.Gif", "Mixed case"), 0, erased(database, 2)},
        {"any kind of file", {"EMPTY.ZIP"}, true, true, db::spinner_turns(3) + " " + prompt("EMPTY.ZIP", ""), 0,
         erased(database, 4)},
        {"a length above 60 shows the 60", {"LONG.TXT"}, true, true, db::spinner_turns(2) + " " + prompt("LONG.TXT", sixty),
         0, erased(database, 5)},
        {"a length of 200 shows nothing", {"HIGH.TXT"}, true, true, db::spinner_turns(1) + " " + prompt("HIGH.TXT", ""), 0,
         erased(database, 6)},
        {"further arguments are ignored", {"PIC.GIF", "NAME.GIF"}, true, true,
         db::spinner_turns(6) + " " + prompt("PIC.GIF", "Uploaded today"), 0, erased(database, 1)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        std::filesystem::create_directories(dir / "FILES");
        if (r.has_makewild) write_file(dir / "MAKEWILD.DAT", db::makewild("FILES\\"));
        if (r.has_database) write_file(dir / "FILES/ALLFILES.DAT", database);
        run_options options;
        options.directory = dir.path();
        options.input = "y\r\n";
        run_result result = run(NOTECLR_PROGRAM, r.arguments, options);
        EXPECT_EQ(escaped(result.out), escaped(r.out));
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.err, "");
        if (r.has_database) {
            EXPECT_EQ(escaped(read_file(dir / "FILES/ALLFILES.DAT")), escaped(r.database_after));
        }
        EXPECT_EQ(list_dir(dir.path()), r.has_makewild ? "FILES MAKEWILD.DAT" : "FILES");
    }
}

TEST(noteclr, only_a_y_first_erases)
{
    const std::string database = db::allfiles(size, records);
    struct row {
        const char* name;
        std::string input;
        bool erases;
    };
    const row rows[] = {
        {"Y", "Y\n", true},         {"y", "y\n", true},     {"yes", "yes\r\n", true},
        {"y without Enter", "y", true},
        {"n", "n\n", false},        {"N", "N\n", false},    {"a space before y", " y\n", false},
        {"Enter alone", "\n", false}, {"CR LF alone", "\r\n", false}, {"end of input", "", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
        run_options options;
        options.directory = dir.path();
        if (r.input.empty()) options.input_file = "/dev/null";
        options.input = r.input;
        run_result result = run(NOTECLR_PROGRAM, {"pic.gif"}, options);
        EXPECT_EQ(result.status, 0);
        // Nothing is printed after the answer.
        EXPECT_EQ(escaped(result.out), escaped(db::spinner_turns(6) + " " + prompt("PIC.GIF", "Uploaded today")));
        EXPECT_EQ(escaped(read_file(path)), escaped(r.erases ? erased(database, 1) : database));
    }
}

TEST(noteclr, output_to_a_file_holds_the_spinner_and_the_prompt)
{
    const std::string database = db::allfiles(size, records);
    scratch_dir dir;
    std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
    run_options options;
    options.directory = dir.path();
    options.input = "y\n";
    options.output_file = dir / "out.txt";
    run_result result = run(NOTECLR_PROGRAM, {"NAME.GIF"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(escaped(read_file(dir / "out.txt")), escaped(db::spinner_turns(5) + " " + prompt("Name.Gif", "Mixed case")));
    EXPECT_EQ(read_file(path), erased(database, 2));
}

TEST(noteclr, a_prompt_that_cannot_be_shown_erases_nothing)
{
    const std::string database = db::allfiles(size, records);
    scratch_dir dir;
    std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
    run_options options;
    options.directory = dir.path();
    options.input = "y\n";
    options.output_file = "/dev/full";
    run_result result = run(NOTECLR_PROGRAM, {"PIC.GIF"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "\r\nnoteclr: cannot write standard output.\r\n");
    EXPECT_EQ(read_file(path), database);
}

namespace {

// noteclr started with pipes, so the test can act between the prompt and
// the answer as another node would.
struct waiting_noteclr {
    pid_t pid = -1;
    int input = -1, output = -1;
    std::string out;

    waiting_noteclr(const std::string& directory, const std::string& key)
    {
        int in_pipe[2], out_pipe[2];
        if (::pipe(in_pipe) || ::pipe(out_pipe)) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            if (::chdir(directory.c_str()) != 0) ::_exit(125);
            ::dup2(in_pipe[0], 0);
            ::dup2(out_pipe[1], 1);
            for (int fd = 3; fd < 256; ++fd) ::close(fd);
            ::execl(NOTECLR_PROGRAM, NOTECLR_PROGRAM, key.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        input = in_pipe[1];
        output = out_pipe[0];
    }
    ~waiting_noteclr()
    {
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Reads output until it ends with `text`; false after 10 seconds.
    bool wait_for(const std::string& text)
    {
        for (int waited = 0; waited < 100; ++waited) {
            if (out.size() >= text.size() && out.compare(out.size() - text.size(), text.size(), text) == 0)
                return true;
            pollfd ready{output, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                char buffer[4096];
                ssize_t got = ::read(output, buffer, sizeof buffer);
                if (got <= 0) return false;
                out.append(buffer, static_cast<std::size_t>(got));
            }
        }
        return false;
    }

    void answer(const std::string& text)
    {
        ASSERT_EQ(::write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(input);
        input = -1;
    }

    bool still_running()
    {
        return ::waitpid(pid, nullptr, WNOHANG) == 0;
    }

    int status()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        std::string rest;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(output, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

void poke(const std::string& path, std::int64_t offset, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

}  // namespace

TEST(noteclr, keeps_another_nodes_change_made_while_it_waits)
{
    const std::string database = db::allfiles(size, records);
    scratch_dir dir;
    std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
    const std::int64_t record = 14 + size;   // record 1

    waiting_noteclr noteclr(dir.path(), "PIC.GIF");
    ASSERT_TRUE(noteclr.wait_for("Erase Description (y/n)?")) << escaped(noteclr.out);
    // While the operator thinks, another node writes the record's bytes
    // behind the description field.
    poke(path, record + 150, "NODE 2 WAS HERE");
    noteclr.answer("y\n");
    EXPECT_EQ(noteclr.status(), 0);

    std::string expected = erased(database, 1);
    expected.replace(record + 150, 15, "NODE 2 WAS HERE");
    EXPECT_EQ(escaped(read_file(path)), escaped(expected));
}

TEST(noteclr, waits_for_another_nodes_lock_on_the_record)
{
    const std::string database = db::allfiles(size, records);
    scratch_dir dir;
    std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
    const std::int64_t record = 14 + size;

    waiting_noteclr noteclr(dir.path(), "PIC.GIF");
    ASSERT_TRUE(noteclr.wait_for("Erase Description (y/n)?")) << escaped(noteclr.out);

    // The other node holds the record while it updates it.
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = record;
    region.l_len = size;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &region), 0);
    noteclr.answer("y\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(noteclr.still_running());
    ASSERT_EQ(::pwrite(fd, "LOCKED WRITE", 12, record + 140), 12);
    region.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &region), 0);
    ::close(fd);

    EXPECT_EQ(noteclr.status(), 0);
    std::string expected = erased(database, 1);
    expected.replace(record + 140, 12, "LOCKED WRITE");
    EXPECT_EQ(escaped(read_file(path)), escaped(expected));
}

TEST(noteclr, writes_nothing_when_the_record_changed_identity_while_it_waited)
{
    const std::string database = db::allfiles(size, records);
    struct row {
        const char* name;
        std::int64_t offset;   // in record 1
        std::string bytes;
    };
    const row rows[] = {
        {"deleted on another node", 0, "\x01"},
        {"another file in its place", 8, "\x07NEW.GIF"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir dir;
        std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
        waiting_noteclr noteclr(dir.path(), "PIC.GIF");
        ASSERT_TRUE(noteclr.wait_for("Erase Description (y/n)?")) << escaped(noteclr.out);
        poke(path, 14 + size + r.offset, r.bytes);
        std::string changed = read_file(path);
        noteclr.answer("y\n");
        EXPECT_EQ(noteclr.status(), 1);
        EXPECT_EQ(escaped(noteclr.out), escaped(db::spinner_turns(6) + " " + prompt("PIC.GIF", "Uploaded today") +
                                                "\r\nERROR!...PIC.GIF changed in database; nothing written"));
        EXPECT_EQ(read_file(path), changed);
    }
}
