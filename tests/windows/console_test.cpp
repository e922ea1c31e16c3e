// The platform layer on a Windows console: CP437 shown whatever the code
// page, the clear screen, keys and the line input from console key events.
// Runs with a console (a pseudo-terminal under wine); every test works on
// a screen buffer of its own, made standard output for the whole run, so
// the terminal's own screen is left alone.
#include "internal.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/streams.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

namespace {

HANDLE test_screen()
{
    static HANDLE screen = [] {
        HANDLE made = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
        if (made != INVALID_HANDLE_VALUE) ::SetStdHandle(STD_OUTPUT_HANDLE, made);
        return made;
    }();
    return screen;
}

std::wstring row_text(SHORT row, DWORD width)
{
    std::wstring text(width, L'\0');
    DWORD got = 0;
    ::ReadConsoleOutputCharacterW(test_screen(), text.data(), width, COORD{0, row}, &got);
    text.resize(got);
    return text;
}

COORD cursor()
{
    CONSOLE_SCREEN_BUFFER_INFO information{};
    ::GetConsoleScreenBufferInfo(test_screen(), &information);
    return information.dwCursorPosition;
}

class console : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(test_screen(), INVALID_HANDLE_VALUE);
        ASSERT_TRUE(platform::standard_output_is_terminal()) << "run this with a console";
        DWORD mode = 0;
        ASSERT_TRUE(::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) << "run this with a console";
    }
};

TEST_F(console, shows_cp437_whatever_the_code_page)
{
    UINT previous = ::GetConsoleOutputCP();
    for (UINT code_page : {850u, 1252u, 65001u}) {
        SCOPED_TRACE(code_page);
        ::SetConsoleOutputCP(code_page);
        ::SetConsoleCursorPosition(test_screen(), COORD{0, 0});
        platform::output_stream& out = platform::standard_output();
        // Buffered, as a long listing goes out in large writes: on the
        // screen at the flush (the end, a key read, a question).
        out.write("\xDA\xC4\xBF\n\x82\xB3\xE1 \\\n");
        ASSERT_TRUE(out.flush());
        EXPECT_EQ(row_text(0, 3), L"\u250C\u2500\u2510");
        EXPECT_EQ(row_text(1, 5), L"\u00E9\u2502\u00DF \\");
        EXPECT_EQ(cursor().X, 0);
        EXPECT_EQ(cursor().Y, 2);
    }
    ::SetConsoleOutputCP(previous);
}

TEST_F(console, the_kits_own_text_acts_and_no_other_control_code_does)
{
    // Whatever the console would do with escape sequences: a shell may have
    // left virtual-terminal processing on.
    DWORD mode = 0;
    ::GetConsoleMode(test_screen(), &mode);
    ::SetConsoleMode(test_screen(), mode | ENABLE_PROCESSED_OUTPUT | 0x0004);
    ::SetConsoleCursorPosition(test_screen(), COORD{0, 5});
    platform::standard_output().write("A\x1b[2J\x01\x7f\x1b]0;T\x07!\tB");
    platform::standard_output().flush();
    EXPECT_EQ(row_text(5, 12), L"A\u2190[2J\u263A\u2302\u2190]0;T");
    EXPECT_EQ(row_text(5, 16).substr(12), L"!   ") << "BEL acts, and shows nothing";
    ::SetConsoleMode(test_screen(), mode);
}

TEST_F(console, control_codes_in_data_show_as_their_pictures)
{
    DWORD mode = 0;
    ::GetConsoleMode(test_screen(), &mode);
    ::SetConsoleMode(test_screen(), mode | ENABLE_PROCESSED_OUTPUT | 0x0004);
    platform::output_stream& out = platform::standard_output();
    ::SetConsoleCursorPosition(test_screen(), COORD{0, 12});
    out.write_data("A\x1b[2J\x07\x08\t\r\nB");
    out.flush();
    EXPECT_EQ(row_text(12, 11), L"A\u2190[2J\u2022\u25D8\u25CB\u266A\u25D9B");
    // A comment's line ends end lines; nothing else in it acts.
    ::SetConsoleCursorPosition(test_screen(), COORD{0, 13});
    const std::string comment = "one\r\ntwo\nthree\rfour\b";
    out.write_comment(comment.data(), comment.size());
    out.flush();
    EXPECT_EQ(row_text(13, 3), L"one");
    EXPECT_EQ(row_text(14, 3), L"two");
    EXPECT_EQ(row_text(15, 11), L"three\u266Afour\u25D8");
    // What the conversions of a message give is data.
    ::SetConsoleCursorPosition(test_screen(), COORD{0, 17});
    out.print("Cannot open %s.", "X\rY");
    out.flush();
    EXPECT_EQ(row_text(17, 16), L"Cannot open X\u266AY.");
    ::SetConsoleMode(test_screen(), mode);
}

TEST_F(console, clear_screen_blanks_the_console_and_homes_the_cursor)
{
    ::SetConsoleCursorPosition(test_screen(), COORD{0, 3});
    platform::standard_output().write("some old text");
    platform::standard_output().flush();
    EXPECT_EQ(row_text(3, 4), L"some");
    platform::clear_screen();
    EXPECT_EQ(row_text(3, 13), std::wstring(13, L' '));
    EXPECT_EQ(cursor().X, 0);
    EXPECT_EQ(cursor().Y, 0);
}

INPUT_RECORD key_event(WORD virtual_key, wchar_t character, bool down = true, DWORD state = 0)
{
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    record.Event.KeyEvent.dwControlKeyState = state;
    return record;
}

// The events of one key pressed and let go.
std::vector<INPUT_RECORD> typed(WORD virtual_key, wchar_t character, DWORD state = 0)
{
    return {key_event(virtual_key, character, true, state), key_event(virtual_key, character, false, state)};
}

// Events put behind what the console holds, as keys typed.
void add(const std::vector<INPUT_RECORD>& events)
{
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteConsoleInputW(input, events.data(), static_cast<DWORD>(events.size()), &written));
    ASSERT_EQ(written, events.size());
}

void send(const std::vector<INPUT_RECORD>& events)
{
    ::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
    add(events);
}

TEST_F(console, keys_arrive_as_a_dos_program_reads_them)
{
    struct row {
        const char* name;
        std::vector<INPUT_RECORD> events;
        int key;
    };
    std::vector<INPUT_RECORD> shifted = {key_event(VK_SHIFT, 0, true, SHIFT_PRESSED)};
    for (const auto& event : typed('A', L'A', SHIFT_PRESSED)) shifted.push_back(event);
    // Alt held, 1 3 0 on the keypad, Alt let go: the character comes last.
    std::vector<INPUT_RECORD> alt_number = {key_event(VK_MENU, 0, true, LEFT_ALT_PRESSED)};
    const WORD keypad[] = {VK_NUMPAD1, VK_NUMPAD3, VK_NUMPAD0};
    for (WORD digit : keypad)
        for (const auto& event : typed(digit, 0, LEFT_ALT_PRESSED | NUMLOCK_ON)) alt_number.push_back(event);
    alt_number.push_back(key_event(VK_MENU, L'\u00E9', false, 0));
    const row rows[] = {
        {"a letter", typed('Q', L'q'), 'q'},
        {"Shift alone is no key", shifted, 'A'},
        {"Esc is Esc at once", typed(VK_ESCAPE, 0x1B), platform::key_escape},
        {"Enter", typed(VK_RETURN, L'\r'), platform::key_enter},
        {"an arrow key", typed(VK_LEFT, 0, ENHANCED_KEY), platform::key_other},
        {"a function key", typed(VK_F1, 0), platform::key_other},
        {"Alt with a letter", typed('X', L'x', LEFT_ALT_PRESSED), platform::key_other},
        {"AltGr makes a character", typed('Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), '@'},
        {"a Latin letter in CP437", typed(0, L'\u00E9'), 0x82},
        {"a box-drawing character", typed(0, L'\u250C'), 0xDA},
        {"a character CP437 lacks", typed(0, L'\u20AC'), platform::key_other},
        {"Alt and a number on the keypad", alt_number, 0x82},
        {"Ctrl-C", typed('C', 0x03, LEFT_CTRL_PRESSED), platform::key_abort},
        {"Backspace", typed(VK_BACK, 0x08), 0x08},
    };
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode_before = 0;
    ASSERT_TRUE(::GetConsoleMode(input, &mode_before));
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            // Sent only while the console is raw: a Ctrl-C sent before would
            // end the process as the console's Ctrl-C does.
            platform::keyboard keys;
            send(r.events);
            DWORD raw = 0;
            ::GetConsoleMode(input, &raw);
            EXPECT_EQ(raw & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT), 0u);
            EXPECT_EQ(keys.read_key(), r.key);
        }
        DWORD mode_after = 0;
        ::GetConsoleMode(input, &mode_after);
        EXPECT_EQ(mode_after, mode_before);   // the console given back as it was
    }
}

// A console may signal Ctrl-C as an event even while it is raw (wine on a
// terminal does): the program still gets it as its abort key, ends through
// its own path, and does not end at once.
TEST_F(console, ctrl_c_signalled_as_an_event_is_the_abort_key)
{
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode_before = 0;
    ASSERT_TRUE(::GetConsoleMode(input, &mode_before));
    {
        platform::keyboard keys;
        ::FlushConsoleInputBuffer(input);
        ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        EXPECT_EQ(keys.read_key(), platform::key_abort);
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        std::string text;
        EXPECT_EQ(keys.read_line(text, 4), platform::line_status::aborted);
    }
    DWORD mode_after = 0;
    ::GetConsoleMode(input, &mode_after);
    EXPECT_EQ(mode_after, mode_before);
}

TEST_F(console, line_input_echoes_edits_and_refuses_past_the_maximum)
{
    std::vector<INPUT_RECORD> events;
    auto add = [&](std::vector<INPUT_RECORD> more) { events.insert(events.end(), more.begin(), more.end()); };
    add(typed('A', L'a'));
    add(typed('B', L'b'));
    add(typed(VK_BACK, 0x08));        // takes the b back
    add(typed(0, L'\u00E9'));         // CP437 0x82
    add(typed(VK_LEFT, 0, ENHANCED_KEY));
    add(typed(VK_ESCAPE, 0x1B));
    add(typed(0, L'\u20AC'));         // not in CP437: refused
    add(typed(VK_TAB, L'\t'));        // a control character: refused
    add(typed('D', L'd'));
    add(typed('E', L'e'));            // past the maximum: refused
    add(typed(VK_RETURN, L'\r'));

    ::SetConsoleCursorPosition(test_screen(), COORD{0, 10});
    platform::standard_output().write(" 2x2x2 ");
    platform::keyboard keys;
    send(events);
    std::string text;
    EXPECT_EQ(keys.read_line(text, 4), platform::line_status::entered);
    EXPECT_EQ(text, "a\x82" "d");
    EXPECT_EQ(row_text(10, 12), L" 2x2x2 a\u00E9d  ");
    // Enter is echoed as a return to the start of the line only.
    EXPECT_EQ(cursor().X, 0);
    EXPECT_EQ(cursor().Y, 10);

    send(typed('C', 0x03, LEFT_CTRL_PRESSED));
    EXPECT_EQ(keys.read_line(text, 4), platform::line_status::aborted);
}

}  // namespace

// The rest of a paste arrives after the line's end, a few milliseconds
// apart: thrown away until the console has been quiet, then a key answers.
TEST_F(console, a_question_waits_until_the_input_has_been_quiet)
{
    platform::keyboard keys;
    send(typed('A', L'a'));
    std::thread paste_goes_on([] {
        for (wchar_t letter : {L'b', L'c'}) {
            ::Sleep(60);
            add(typed(static_cast<WORD>(std::toupper(letter)), letter));
        }
    });
    ULONGLONG started = ::GetTickCount64();
    keys.discard_typeahead();
    ULONGLONG waited = ::GetTickCount64() - started;
    paste_goes_on.join();
    EXPECT_GE(waited, 120u + 130u) << "the question came before the input was quiet";
    add(typed('Q', L'q'));
    EXPECT_EQ(keys.read_key(), 'q');

    // A Ctrl-C among the keys thrown away still aborts.
    send(typed('C', 0x03, LEFT_CTRL_PRESSED));
    keys.discard_typeahead();
    EXPECT_EQ(keys.read_key(), platform::key_abort);
}
