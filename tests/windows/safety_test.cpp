// The Windows half on a live board: names, arguments and the current
// directory in CP437 through the system's UTF-16 without best fit, the
// rewrite lock that no reader meets, and whether a name still holds the
// file a run has open.
#include "file_bytes.h"
#include "internal.h"
#include "windows/files.h"
#include "platform/rewrite.h"
#include "platform/this_process.h"
#include "windows/wide.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::read_file;

namespace {

void write_file(const std::wstring& name, const std::string& bytes)
{
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    ::CloseHandle(handle);
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
    }
    return text;
}

// Makes `name` in the current directory with `bytes`, spelled exactly so
// beside an entry that differs from it only in case: under wine, whose
// folders are Linux's and case-sensitive, by the host's own mv, since
// wine matches every name it is given ignoring case.  False where it
// cannot (Windows, whose folders ignore case unless made otherwise).
bool make_exactly(const std::string& name, const std::string& bytes)
{
    using unix_name_of = char*(CDECL*)(LPCWSTR);
    auto unix_name = reinterpret_cast<unix_name_of>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) return false;
    const std::wstring made = L"twin.tmp";
    write_file(made, bytes);
    // The directory's host path, and the name spelled as given: the host
    // path of the name itself would be that of its twin.
    char* here = unix_name(fs::current_path().wstring().c_str());
    if (!here) return false;
    std::string text = std::string("mv \"") + here + "/twin.tmp\" \"" + here + "/" + name + "\"";
    std::wstring command(text.begin(), text.end());
    ::HeapFree(::GetProcessHeap(), 0, here);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION moving{};
    if (!::CreateProcessW(L"Z:\\bin\\mv", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &moving))
        return false;
    // wine gives no handle to wait on for a host program: the move is done
    // when the first name has gone.
    for (int waited = 0; fs::exists(made) && waited < 1000; ++waited) ::Sleep(10);
    return !fs::exists(made) && read_file(name) == bytes;
}

std::set<std::string> listing()
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.insert(entry.path().filename().string());
    return names;
}

class board_directory : public ::testing::Test {
protected:
    board_directory()
    {
        previous_ = fs::current_path();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kit-" + std::to_string(::GetCurrentProcessId()) + "-" + test->name());
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        fs::current_path(dir_);
    }
    ~board_directory() override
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

TEST(cp437_names, every_character_has_its_own_byte_or_a_question_mark)
{
    struct row {
        const char* name;
        std::wstring wide;
        std::string bytes;
    };
    const row rows[] = {
        {"ASCII", L"D:\\PICS\\pic.gif", "D:\\PICS\\pic.gif"},
        {"letters of the upper half", L"caf\u00e9 \u00c7\u00fc \u00ff", "caf\x82 \x80\x81 \x98"},
        {"box drawing and Greek", L"\u2500\u2502\u250c\u2510\u03b1\u00df\u00a0", "\xc4\xb3\xda\xbf\xe0\xe1\xff"},
        {"fullwidth letters", L"\uff58.\uff27\uff29\uff26", "?.???"},
        {"fullwidth dots and backslash", L"\uff0e\uff0e\uff3csub\uff3cy.gif", "???sub?y.gif"},
        {"fullwidth and curly quotes", L"a\uff02b\u201cc\u201d", "a?b?c?"},
        {"dotless i and dotted capital I", L"PIC.G\u0131F PIC.G\u0130F", "PIC.G?F PIC.G?F"},
        {"Latin look-alikes", L"\u0122\u0100\u0161\u2044\u2215\u2216", "??????"},
        {"a character beyond the BMP is one", L"a\U0001F600b", "a?b"},
        {"a lone surrogate", std::wstring(L"a") + wchar_t(0xD800) + L"b" + wchar_t(0xDC00), "a?b?"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(hex(platform::cp437_of(r.wide)), hex(r.bytes));
        EXPECT_EQ(platform::all_in_cp437(r.wide), r.bytes.find('?') == std::string::npos);
    }
    // And back: each of the 256 bytes is one character, its own again.
    std::string every;
    for (int code = 0; code < 256; ++code) every += static_cast<char>(code);
    std::wstring wide = platform::wide_name(every);
    EXPECT_EQ(wide.size(), every.size());
    EXPECT_EQ(hex(platform::cp437_of(wide)), hex(every));
    EXPECT_EQ(platform::wide_name("\x82"), L"\u00e9");
}

// The directory a hint names (notepost's "pixnote.sdi is missing"), as the
// programs spell every name: each character its CP437 byte, '?' for one
// that CP437 lacks.
TEST_F(board_directory, the_current_directory_is_told_in_cp437)
{
    const std::wstring node = L"n\u00f6de \u0161";
    fs::create_directory(node);
    fs::current_path(node);
    const std::string here = platform::current_directory();
    EXPECT_EQ(hex(here), hex(platform::cp437_of(fs::current_path().wstring())));
    ASSERT_GE(here.size(), 7u);
    EXPECT_EQ(hex(here.substr(here.size() - 7)), hex("\\n\x94" "de ?"));
}

TEST_F(board_directory, a_cp437_name_is_the_file_of_that_character)
{
    write_file(L"caf\u00e9.gif", "picture");
    EXPECT_TRUE(platform::exists("CAF\x82.GIF"));
    EXPECT_TRUE(platform::exists("CAF\x90.GIF"));   // É, the file system's case
    EXPECT_EQ(hex(platform::on_disk_spelling("CAF\x82.GIF")), hex("caf\x82.gif"));
    platform::file gif = platform::file::open_read("CAF\x82.GIF");
    ASSERT_TRUE(gif.is_open());
    char bytes[16];
    EXPECT_EQ(gif.read(bytes, sizeof bytes), 7);
    ASSERT_TRUE(gif.close());

    // A rewrite of it names its copy and the old file put aside in CP437
    // too (CP437 0x9B is the cent sign).
    {
        platform::rewrite rewrite("\x9b" "GC.");
        ASSERT_FALSE(rewrite.open("CAF\x82.GIF"));
        EXPECT_EQ(hex(rewrite.where().entry), hex("caf\x82.gif"));
        EXPECT_EQ(rewrite.input().read(bytes, sizeof bytes), 7u);
        ASSERT_FALSE(rewrite.create_copy());
        EXPECT_TRUE(fs::exists(fs::path(L"\u00a2GC.0")));
        ASSERT_TRUE(rewrite.output().write("new picture", 11));
        ASSERT_FALSE(rewrite.commit());
    }
    std::ifstream rewritten(fs::path(L"caf\u00e9.gif"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(rewritten), {}), "new picture");
    EXPECT_FALSE(fs::exists(fs::path(L"\u00a2GC.0")));
    EXPECT_FALSE(fs::exists(fs::path(L"\u00a2GC.1")));
}

TEST_F(board_directory, a_name_cp437_lacks_is_reached_by_no_name)
{
    // On disk with a fullwidth x, and the plain x.gif beside it.
    write_file(L"\uff58.gif", "fullwidth");
    write_file(L"x.gif", "plain");
    // What the argument becomes names neither, and is no pattern either.
    const std::string argument = platform::cp437_of(L"\uff58.gif");
    EXPECT_EQ(argument, "?.gif");
    EXPECT_FALSE(platform::exists(argument));
    EXPECT_FALSE(platform::file::open_read(argument).is_open());
    EXPECT_FALSE(platform::identity_of(argument));
    EXPECT_EQ(platform::on_disk_spelling(argument), argument);
    EXPECT_FALSE(platform::file::open_read_write(argument).is_open());
    EXPECT_TRUE(fs::exists(fs::path(L"\uff58.gif")));
    // An entry CP437 cannot spell keeps the spelling it was asked by.
    write_file(L"\u0161.txt", "s caron");
    EXPECT_EQ(platform::on_disk_spelling("X.GIF"), "x.gif");
}

TEST_F(board_directory, rewrite_lock_keeps_out_a_rewrite_and_no_reader)
{
    const std::string picture(5000, 'g');
    write_file(L"pic.gif", picture);
    auto rewriting = std::make_unique<platform::rewrite>("gc1.");
    ASSERT_FALSE(rewriting->open("PIC.GIF"));

    // The board's download reads every byte, through the system's own read
    // as through the kit's.
    EXPECT_EQ(read_file("pic.gif"), picture);
    platform::file reader = platform::file::open_read("PIC.GIF");
    std::string got(6000, '\0');
    EXPECT_EQ(reader.read(got.data(), got.size()), 5000);
    // A record lock anywhere in the file is another matter, and granted.
    platform::file node = platform::file::open_read_write("PIC.GIF");
    EXPECT_TRUE(node.lock(0, 5000));
    EXPECT_TRUE(node.unlock(0, 5000));

    // Another rewrite waits about as long as for a record, then is busy.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::rewrite("gc2.").open("PIC.GIF").step, platform::rewrite_step::busy);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(platform::lock_wait_milliseconds));
    EXPECT_LT(waited, std::chrono::milliseconds(platform::lock_wait_milliseconds) + 3s);

    // Held until the file is closed; then the next run has it at once.
    rewriting.reset();
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::rewrite("gc2.").open("PIC.GIF").step, platform::rewrite_step::done);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(board_directory, a_name_is_checked_to_hold_the_file_a_run_read)
{
    write_file(L"pic.gif", "first");
    platform::hints unwanted;
    auto where = platform::locate("PIC.GIF", unwanted);
    ASSERT_TRUE(where);
    EXPECT_EQ(where->entry, "pic.gif");
    platform::file gif = platform::file::open_read(*where);
    ASSERT_TRUE(gif.is_open());
    EXPECT_TRUE(gif.is_at(*where));
    EXPECT_TRUE(gif.is_at(platform::place{"", "PIC.GIF"}));

    // Another program renames it aside (deny-none shares the delete): the
    // name holds nothing, then a new file.
    ASSERT_TRUE(::MoveFileExW(L"pic.gif", L"aside.gif", 0));
    EXPECT_FALSE(gif.is_at(*where));
    EXPECT_TRUE(gif.is_at(platform::place{"", "aside.gif"}));
    write_file(L"pic.gif", "first");
    EXPECT_FALSE(gif.is_at(*where));
    EXPECT_FALSE(gif.same_file_as(platform::file::open_read("PIC.GIF")));
    EXPECT_TRUE(gif.same_file_as(platform::file::open_read("ASIDE.GIF")));
}

// In a case-sensitive folder PIC.GIF and pic.gif are two files that one DOS
// name reaches: a rewrite of it, whether the twin is there before the open
// or comes before the swap, changes neither and leaves nothing beside them.
TEST_F(board_directory, a_case_twin_stops_a_rewrite_and_changes_nothing)
{
    struct row {
        const char* name;
        bool twin_first;
        platform::rewrite_step open_ends, commit_ends;
    };
    const row rows[] = {
        {"PIC.GIF", true, platform::rewrite_step::ambiguous, {}},
        {"Pic.Gif", true, platform::rewrite_step::ambiguous, {}},
        {"pic.gif", false, platform::rewrite_step::done, platform::rewrite_step::ambiguous},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
        write_file(L"pic.gif", "lower");
        if (r.twin_first && !make_exactly("PIC.GIF", "UPPER")) {
            GTEST_SKIP() << "no second spelling can be made in this folder";
        }
        {
            platform::rewrite rewrite("gc1.");
            ASSERT_EQ(rewrite.open(r.name).step, r.open_ends);
            if (r.open_ends == platform::rewrite_step::done) {
                char bytes[16];
                EXPECT_EQ(rewrite.input().read(bytes, sizeof bytes), 5u);
                ASSERT_FALSE(rewrite.create_copy());
                ASSERT_TRUE(rewrite.output().write("new picture", 11));
                ASSERT_TRUE(make_exactly("PIC.GIF", "UPPER"));
                EXPECT_EQ(rewrite.commit().step, r.commit_ends);
            }
        }
        EXPECT_EQ(listing(), (std::set<std::string>{"PIC.GIF", "pic.gif"}));
        EXPECT_EQ(read_file("pic.gif"), "lower");
        std::ifstream upper(fs::path(L"PIC.GIF"), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(upper), {}), "UPPER");
    }
}
