// The platform layer's contract on Windows: the system's own DOS names, the
// read-only attribute, LockFileEx record locks, file identity, pipes, keys
// and lines from a pipe (what every system shares is in
// tests/platform/contract_test.cpp).
#include "file_bytes.h"
#include "platform/console.h"
#include "internal.h"
#include "windows/files.h"
#include "platform/keyboard.h"
#include "platform/rewrite.h"
#include "platform/this_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

namespace {

bool read_only(const std::string& name)
{
    DWORD attributes = ::GetFileAttributesA(name.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would
    // count as read-only.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// A fresh directory under the temporary area, the current one while the
// test runs, removed with everything in it afterwards.
class platform_files : public ::testing::Test {
protected:
    platform_files()
    {
        previous_ = fs::current_path();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps concurrent runs apart, and the test name keeps the tests of one run
        // apart.
        dir_ = fs::temp_directory_path() /
               ("kit-" + std::to_string(::GetCurrentProcessId()) + "-" + test->name());
        // Process ids are reused, so a directory left by an earlier run may still be here;
        // create_directory would then leave its old files in place.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        fs::current_path(dir_);
    }
    ~platform_files() override
    {
        // Comes first, because Windows will not remove a directory that is a process's current
        // one.
        fs::current_path(previous_);
        // A file still marked read-only would refuse deletion, and some tests set that attribute
        // on purpose.
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            ::SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the whole test run.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Joins without looking at the disk, so the letter case of the name stays as the caller wrote
    // it.
    std::string absolute(const std::string& name) const { return (dir_ / name).string(); }

private:
    fs::path previous_;
    fs::path dir_;
};

TEST_F(platform_files, names_are_the_systems_own)
{
    // Two files whose names differ only in case sit in different directories; their contents, "a"
    // and "b", show which one a lookup reached.
    fs::create_directory("sub");
    write_file("sub\\Pic.gif", "a");
    write_file("pic.gif", "b");
    // No drive is mapped from the environment: D: is the system's D:.
    ::SetEnvironmentVariableA("DOSDRIVE_D", "C:\\");

    struct row {
        const char* dos_name;
        const char* content;   // nullptr: no such file
    };
    const row rows[] = {
        {"PIC.GIF", "b"},
        {"pic.gif", "b"},
        {"SUB\\PIC.GIF", "a"},
        {"sub/PIC.gif", "a"},
        {".\\SUB\\pic.GIF", "a"},
        {"NEW.GIF", nullptr},
        {"NODIR\\X.GIF", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.dos_name);
        auto host = platform::host_path(r.dos_name);
        ASSERT_TRUE(host);
        EXPECT_EQ(*host, r.dos_name);   // the name as given, separators and all
        EXPECT_EQ(platform::exists(r.dos_name), r.content != nullptr);
        platform::file opened = platform::file::open_read(r.dos_name);
        // Has to stop the test on a mismatch, since the read below needs an open file.
        ASSERT_EQ(opened.is_open(), r.content != nullptr);
        if (!r.content) continue;
        char byte = 0;
        EXPECT_EQ(opened.read(&byte, 1), 1);
        EXPECT_EQ(byte, r.content[0]);
    }
    // With DOSDRIVE_D set to C:\, a mapping taken from the environment would show up here as a
    // path on C:.
    EXPECT_EQ(*platform::host_path("D:\\PICS\\SUNSET.GIF"), "D:\\PICS\\SUNSET.GIF");
    ::SetEnvironmentVariableA("DOSDRIVE_D", nullptr);

    struct spelling_row {
        std::string dos_name;
        std::string spelled;
    };
    std::string drive_name = absolute("SUB\\PIC.GIF");
    // Only the last component takes its spelling from the disk: the directory is "sub" there, yet
    // "SUB\PIC.GIF" becomes "SUB\Pic.gif". Separators stay as given, and a name that matches
    // nothing comes back unchanged.
    const spelling_row spellings[] = {
        {"SUB\\PIC.GIF", "SUB\\Pic.gif"},
        {"sub/pic.GIF", "sub/Pic.gif"},
        {"PIC.GIF", "pic.gif"},
        {drive_name, absolute("SUB\\Pic.gif")},
        {"MISSING.GIF", "MISSING.GIF"},
        {"SUB\\P?C.GIF", "SUB\\P?C.GIF"},   // a wildcard finds no other file
        {"SUB\\*", "SUB\\*"},
        {"SUB\\", "SUB\\"},
    };
    for (const spelling_row& r : spellings) {
        SCOPED_TRACE(r.dos_name);
        EXPECT_EQ(platform::on_disk_spelling(r.dos_name), r.spelled);
    }
}

TEST_F(platform_files, files_are_shared_with_every_other_opener)
{
    write_file("allfiles.dat", "0123456789");
    platform::file database = platform::file::open_read_write("ALLFILES.DAT");
    ASSERT_TRUE(database.is_open());
    // Another node, and a reader, hold it open at the same time.
    platform::file other_node = platform::file::open_read_write("allfiles.dat");
    platform::file reader = platform::file::open_read("AllFiles.Dat");
    ASSERT_TRUE(other_node.is_open());
    ASSERT_TRUE(reader.is_open());

    // Each handle has its own position. Writing "ab" at 4 fills bytes 4 and 5 and leaves this one
    // at 6.
    ASSERT_TRUE(database.seek(4));
    EXPECT_EQ(database.position(), 4);
    ASSERT_TRUE(database.write("ab", 2));
    EXPECT_EQ(database.position(), 6);
    // Three bytes from offset 8 replace "89" and extend the file by one, so the first handle must
    // report 11, not the 10 it had on opening.
    ASSERT_TRUE(other_node.seek(8));
    ASSERT_TRUE(other_node.write("XYZ", 3));
    EXPECT_EQ(database.length(), 11);
    char seen[16] = {};
    // The reader has not moved from offset 0, so one read returns what both writers stored.
    EXPECT_EQ(reader.read(seen, sizeof seen), 11);
    EXPECT_EQ(std::string(seen, 11), "0123ab67XYZ");
    EXPECT_EQ(reader.read(seen, sizeof seen), 0);
    EXPECT_FALSE(database.seek(-1));
}

// pixnote's rewrite of a read-only GIF: the new GIF is read-only too, and
// the old one, put aside, is deleted all the same: no stray copy stays.
TEST_F(platform_files, a_rewrite_keeps_the_read_only_attribute_and_leaves_no_copy)
{
    struct row {
        const char* name;
        bool read_only;
    };
    const row rows[] = {
        {"plain.gif", false},
        {"locked.gif", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(r.name, "old");
        if (r.read_only) {
            ASSERT_TRUE(::SetFileAttributesA(r.name, FILE_ATTRIBUTE_READONLY));
        }
        {
            platform::rewrite rewrite("GC1.");
            ASSERT_FALSE(rewrite.open(r.name));
            char old[8];
            ASSERT_EQ(rewrite.input().read(old, sizeof old), 3u);
            ASSERT_FALSE(rewrite.create_copy());
            ASSERT_TRUE(rewrite.output().write("GIF", 3));
            ASSERT_FALSE(rewrite.commit());
            EXPECT_EQ(rewrite.leftover(), "");
        }
        EXPECT_EQ(read_file(r.name), "GIF");
        EXPECT_EQ(read_only(r.name), r.read_only);
        EXPECT_FALSE(platform::exists("GC1.0"));
        EXPECT_FALSE(platform::exists("GC1.1"));
    }
}

TEST_F(platform_files, only_files_on_a_disk_are_opened)
{
    // The null device never ends and the console waits for a key: neither
    // is opened as a file.
    for (const char* device : {"NUL", "nul", "CON", "CONIN$"}) {
        SCOPED_TRACE(device);
        platform::file opened = platform::file::open_read(device);
        EXPECT_FALSE(opened.is_open());
        EXPECT_EQ(opened.why(), platform::open_failure::other);
        EXPECT_FALSE(platform::file::open_read_write(device).is_open());
    }
    // A name without an extension, opened in another case, still works: the refusals above do not
    // come from the bare form of the names.
    write_file("plain", "x");
    EXPECT_TRUE(platform::file::open_read("PLAIN").is_open());
}

TEST_F(platform_files, a_read_only_file_is_not_replaced)
{
    write_file("pixnote.sdi", "kept");
    ASSERT_TRUE(::SetFileAttributesA("pixnote.sdi", FILE_ATTRIBUTE_READONLY));
    {
        platform::rewrite whole("");
        EXPECT_EQ(whole.open_whole("PIXNOTE.SDI").step, platform::rewrite_step::not_opened);
    }
    EXPECT_EQ(read_file("pixnote.sdi"), "kept");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"pixnote.sdi"});
}

// Whether another handle of the file can take a lock on these bytes now.
bool locked_elsewhere(const std::string& name, DWORD offset)
{
    // Shares reading, writing and deletion, so the open succeeds beside the handle under test and
    // only the lock request can be refused.
    HANDLE other = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    // LockFileEx takes the start of the range from this structure; the high half of the offset
    // stays zero.
    OVERLAPPED where{};
    where.Offset = offset;
    // Tries ten bytes from the offset. Against a lock on 100 to 149, offset 120 covers 120 to 129
    // and is refused, while 200 covers 200 to 209 and is granted. Without the fail-immediately
    // flag the call would wait for the holder instead of answering.
    bool refused = !::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 10, 0, &where);
    // A granted trial lock is given back at once, so the probe leaves the file as it found it.
    if (!refused) ::UnlockFileEx(other, 0, 10, 0, &where);
    ::CloseHandle(other);
    return refused;
}

TEST_F(platform_files, record_lock_holds_against_another_handle)
{
    write_file("allfiles.dat", std::string(1000, 'r'));
    platform::file database = platform::file::open_read_write("ALLFILES.DAT");
    // The second argument is a length: bytes 100 to 149 are locked.
    ASSERT_TRUE(database.lock(100, 50));
    {
        // A second open and close of the same file leaves the lock alone.
        platform::file other = platform::file::open_read("ALLFILES.DAT");
        ASSERT_TRUE(other.close());
    }
    EXPECT_TRUE(locked_elsewhere("allfiles.dat", 120));
    EXPECT_FALSE(locked_elsewhere("allfiles.dat", 200));
    // The holder reads and writes its own locked bytes.
    ASSERT_TRUE(database.seek(100));
    // Goes through the handle that owns the lock; Windows would refuse this write from another
    // handle.
    ASSERT_TRUE(database.write("LOCKED", 6));
    ASSERT_TRUE(database.unlock(100, 50));
    EXPECT_FALSE(locked_elsewhere("allfiles.dat", 120));
    EXPECT_FALSE(database.unlock(100, 50));   // nothing left to unlock
}

TEST_F(platform_files, identity_tells_whether_a_name_still_holds_an_open_file)
{
    write_file("allfiles.dat", "old");
    write_file("other.dat", "other");
    platform::file database = platform::file::open_read_write("ALLFILES.DAT");
    ASSERT_TRUE(database.identity());
    EXPECT_EQ(database.identity(), platform::identity_of("ALLFILES.DAT"));
    EXPECT_EQ(database.identity(), platform::identity_of("allfiles.dat"));
    EXPECT_NE(database.identity(), platform::identity_of("OTHER.DAT"));
    EXPECT_FALSE(platform::identity_of("MISSING.DAT"));

    // Renamed aside while open (deny-none shares the delete) and a new
    // file made under its name: the name holds another file.
    ASSERT_TRUE(::MoveFileExA("allfiles.dat", "aside.dat", 0));
    EXPECT_FALSE(platform::identity_of("ALLFILES.DAT"));
    // The same bytes as before, so the identities can differ only because the files do, not
    // because of their content.
    write_file("allfiles.dat", "old");
    // Makes sure there is an identity to compare; an empty one would also satisfy the inequality
    // below.
    ASSERT_TRUE(platform::identity_of("ALLFILES.DAT"));
    EXPECT_NE(database.identity(), platform::identity_of("ALLFILES.DAT"));
    // A file object that was never opened has no identity.
    EXPECT_FALSE(platform::file().identity());
}

// A pipe with `bytes` in it and its writing end closed, as a batch file's
// "type ANSWER | noteclr" gives.
HANDLE pipe_holding(const std::string& bytes)
{
    HANDLE reading = INVALID_HANDLE_VALUE;
    HANDLE writing = INVALID_HANDLE_VALUE;
    // The bytes are written before anyone reads, so they must fit the pipe's default buffer or
    // WriteFile would block for good. Short strings only.
    if (!::CreatePipe(&reading, &writing, nullptr, 0)) return INVALID_HANDLE_VALUE;
    DWORD put = 0;
    ::WriteFile(writing, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    ::CloseHandle(writing);
    // The caller owns the reading end and must close it or hand it on.
    return reading;
}

TEST(platform_pipes, a_pipe_whose_writer_has_gone_is_at_its_end)
{
    platform::file from_pipe = platform::system_access::adopt(reinterpret_cast<std::intptr_t>(pipe_holding("yes\r\n")));
    char got[16];
    // "yes" with CR and LF makes five bytes: the read is raw and translates no line end.
    EXPECT_EQ(from_pipe.read(got, sizeof got), 5);
    // ReadFile reports a broken pipe once the writer is gone and the data is used up; the file has
    // to turn that into a count of 0, and do so again on every later read.
    EXPECT_EQ(from_pipe.read(got, sizeof got), 0);   // the end, not an error
    EXPECT_EQ(from_pipe.read(got, sizeof got), 0);
}

TEST(platform_pipes, a_failed_write_fails_the_stream)
{
    HANDLE reading = INVALID_HANDLE_VALUE;
    HANDLE writing = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(::CreatePipe(&reading, &writing, nullptr, 0));
    ::CloseHandle(reading);
    platform::output_stream out(platform::system_access::adopt(reinterpret_cast<std::intptr_t>(writing)),
                                platform::output_stream::mode::text);
    // Nothing is checked here, since the stream may hold the text back; flush is where the loss
    // must show, and failed() must still tell of it afterwards.
    out.write("lost\n");
    EXPECT_FALSE(out.flush());
    EXPECT_TRUE(out.failed());
}

// Standard input as a pipe for the time of one test.
class piped_input {
public:
    explicit piped_input(const std::string& bytes)
        : previous_(::GetStdHandle(STD_INPUT_HANDLE)), pipe_(pipe_holding(bytes))
    {
        ::SetStdHandle(STD_INPUT_HANDLE, pipe_);
    }
    // Standard input is restored before the pipe is closed, so it never refers to a closed handle.
    ~piped_input()
    {
        ::SetStdHandle(STD_INPUT_HANDLE, previous_);
        ::CloseHandle(pipe_);
    }
    // A copy would close the same pipe handle twice.
    piped_input(const piped_input&) = delete;
    piped_input& operator=(const piped_input&) = delete;

private:
    HANDLE previous_;
    HANDLE pipe_;
};

TEST(platform_keyboard, keys_and_lines_come_from_a_pipe_as_bytes)
{
    struct row {
        const char* name;
        std::string bytes;
        // Counts one place more than the characters kept: with 4, "abcdef" yields "abc", and the
        // rest is dropped up to the CR.
        int maximum_count;
        std::vector<std::string> lines;   // "!abort" and "!end" for the other outcomes
        std::vector<int> keys;            // read after the lines
    };
    // Keys are read from what the lines leave over. In "x", CR, LF, LF the first pair ends the
    // line and the last LF is an Enter key. Ctrl-C at a key prompt discards nothing: the 'q'
    // behind it is still read. "half" without a line end counts as ended, not as an entered line.
    const row rows[] = {
        {"a line then Enter at the key prompt", "A sunny day\r\n\r", 49, {"A sunny day"}, {platform::key_enter, platform::key_end}},
        {"LF alone ends a line", "one\ntwo\n", 49, {"one", "two", "!end"}, {platform::key_end}},
        {"CR LF is one end", "x\r\n\n", 49, {"x"}, {platform::key_enter, platform::key_end}},
        {"past the maximum is dropped", "abcdef\r", 4, {"abc"}, {platform::key_end}},
        {"CP437 bytes pass as they are", "\x82t\xE9\r\x1B", 49, {"\x82t\xE9"}, {platform::key_escape}},
        {"Ctrl-C aborts", "ab\x03", 49, {"!abort"}, {}},
        {"Ctrl-C at a key prompt", "\r\x03q", 49, {""}, {platform::key_abort, 'q', platform::key_end}},
        {"the end of input in a line", "half", 49, {"!end"}, {platform::key_end}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Declared before the keyboard, so the pipe is standard input for the keyboard's whole
        // life and is closed only after it is gone.
        piped_input input(r.bytes);
        platform::keyboard keys;
        // One keyboard serves the whole row, so anything it has read ahead carries over from the
        // lines to the keys.
        for (const std::string& expected : r.lines) {
            std::string text;
            platform::line_status status = keys.read_line(text, r.maximum_count);
            if (expected == "!abort") {
                EXPECT_EQ(status, platform::line_status::aborted);
            } else if (expected == "!end") {
                EXPECT_EQ(status, platform::line_status::ended);
            } else {
                EXPECT_EQ(status, platform::line_status::entered);
                EXPECT_EQ(text, expected);
            }
        }
        for (int expected : r.keys) EXPECT_EQ(keys.read_key(), expected);
    }
}

TEST(platform_process, process_number_is_the_low_twelve_bits_of_the_process_id)
{
    // The result lies between 0 and 4095 and is not unique: process ids 4 and 4100 both give 4.
    EXPECT_EQ(platform::process_number(), static_cast<int>(::GetCurrentProcessId() & 0xFFF));
}

TEST_F(platform_files, redirected_output_is_a_dos_text_stream_and_never_cleared)
{
    HANDLE previous = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE redirected = ::CreateFileA("SCREEN.TXT", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(redirected, INVALID_HANDLE_VALUE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, redirected);
    // Asked only after the standard handle has been switched, as is the stream below; both must
    // see the file, not the console.
    EXPECT_FALSE(platform::standard_output_is_terminal());
    platform::output_stream& out = platform::standard_output();
    out.write("\nCannot open PIC.GIF.\n");
    // Placed between two writes, so any byte it sent would appear in the middle of the expected
    // text.
    platform::clear_screen();
    out.write("\xDA\xC4\xBF");
    // Closing also brings buffered text into the file before it is read back. The handle opened
    // above stays valid and is closed separately.
    EXPECT_TRUE(out.close());   // the copy of the handle, not the file's own
    ::SetStdHandle(STD_OUTPUT_HANDLE, previous);
    ::CloseHandle(redirected);
    // CP437 bytes as they are, CR LF, and nothing from the clear screen.
    EXPECT_EQ(read_file("SCREEN.TXT"), "\r\nCannot open PIC.GIF.\r\n\xDA\xC4\xBF");
}

}  // namespace
