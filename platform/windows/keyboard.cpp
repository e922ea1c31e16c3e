// The keyboard on a Windows console: key events read as _getch reads them,
// turned into CP437 whatever the console's code page.  When standard input
// is a file or a pipe it is read by the handle, one byte at a time, so
// nothing is taken from it that the run does not use.
#include "platform/console.h"
#include "../internal.h"
#include "../keyboard_reader.h"
#include "platform/streams.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

// A typed character CP437 lacks.
constexpr int refused = -3;
// Arrow keys as escape sequences: asked for by some consoles, never by us.
constexpr DWORD virtual_terminal_input = 0x0200;

// What the console control handler needs to give the console back.
HANDLE console_input = INVALID_HANDLE_VALUE;
DWORD console_as_found = 0;
volatile LONG raw_mode_active = 0;

// Ctrl-C signalled as an event while the keys are read raw (a raw console
// sends it as a key; wine on a terminal signals it all the same) goes into
// the input as that key, so the program aborts through its own path.
bool put_back_as_key()
{
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    key.bKeyDown = TRUE;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = 'C';
    key.uChar.UnicodeChar = static_cast<wchar_t>(ctrl_c);
    key.dwControlKeyState = LEFT_CTRL_PRESSED;
    DWORD written = 0;
    return ::WriteConsoleInputW(console_input, &record, 1, &written) && written == 1;
}

// Ctrl-Break or a closing window ends the process; the console's mode is
// given back first.  The default handling then goes on.
BOOL WINAPI restore_and_end(DWORD event)
{
    if (!raw_mode_active) return FALSE;
    if (event == CTRL_C_EVENT && put_back_as_key()) return TRUE;
    ::SetConsoleMode(console_input, console_as_found);
    return FALSE;
}

// The keys of the keypad that type a character's number while Alt is held,
// with Num Lock on or off.
bool is_keypad_digit(WORD virtual_key)
{
    if (virtual_key >= VK_NUMPAD0 && virtual_key <= VK_NUMPAD9) return true;
    switch (virtual_key) {
    case VK_INSERT: case VK_END: case VK_DOWN: case VK_NEXT: case VK_LEFT:
    case VK_CLEAR: case VK_RIGHT: case VK_HOME: case VK_UP: case VK_PRIOR:
        return true;
    default:
        return false;
    }
}

bool is_modifier(WORD virtual_key)
{
    switch (virtual_key) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL: case VK_NUMLOCK:
    case VK_SCROLL: case VK_LWIN: case VK_RWIN: case VK_APPS:
        return true;
    default:
        return false;
    }
}

// One key from the console: a CP437 character code, key_enter, key_escape,
// key_other, key_abort or key_end; with `wait_milliseconds` not negative,
// `quiet` once no input event at all has come for that long.
int read_console_key(int wait_milliseconds, int quiet)
{
    for (;;) {
        if (wait_milliseconds >= 0) {
            DWORD waited = ::WaitForSingleObject(console_input, static_cast<DWORD>(wait_milliseconds));
            if (waited == WAIT_TIMEOUT) return quiet;
            if (waited != WAIT_OBJECT_0) return key_end;
        }
        INPUT_RECORD record;
        DWORD got = 0;
        if (!::ReadConsoleInputW(console_input, &record, 1, &got)) return key_end;
        if (got != 1 || record.EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        wchar_t character = key.uChar.UnicodeChar;
        // A character typed as Alt and its number on the keypad arrives when
        // Alt is let go.
        bool alt_number = !key.bKeyDown && key.wVirtualKeyCode == VK_MENU && character != 0;
        if (!key.bKeyDown && !alt_number) continue;
        if (character == 0) {
            if (is_modifier(key.wVirtualKeyCode)) continue;
            // The digits of a character typed as Alt and its number; the
            // grey arrows beside the keypad are enhanced keys.
            if ((key.dwControlKeyState & LEFT_ALT_PRESSED) && !(key.dwControlKeyState & ENHANCED_KEY) &&
                is_keypad_digit(key.wVirtualKeyCode))
                continue;
            return key_other;   // an arrow, function or editing key
        }
        // Left Alt with a key is a command, not a character; AltGr (right
        // Alt) makes characters.
        if (!alt_number && (key.dwControlKeyState & LEFT_ALT_PRESSED)) return key_other;
        if (character == ctrl_c) return key_abort;
        if (character < 0x80) return character;
        int cp437 = unicode_to_cp437(static_cast<char16_t>(character));
        return cp437 >= 0x80 ? cp437 : refused;
    }
}

}  // namespace

keyboard::reader::reader()
{
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) return;
    console_input = input;
    console_as_found = mode;
    // No line editing, echo or Ctrl-C handling by the console: Ctrl-C comes
    // as a key, and the program ends through its own path.
    DWORD raw = mode & ~(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | virtual_terminal_input);
    raw_mode_active = 1;
    ::SetConsoleCtrlHandler(restore_and_end, TRUE);
    if (!::SetConsoleMode(input, raw)) {
        raw_mode_active = 0;
        ::SetConsoleCtrlHandler(restore_and_end, FALSE);
        return;   // read as bytes, as from a file
    }
    terminal_ = true;
}

keyboard::reader::~reader()
{
    if (!terminal_) return;
    ::SetConsoleMode(console_input, console_as_found);
    raw_mode_active = 0;
    ::SetConsoleCtrlHandler(restore_and_end, FALSE);
}

// The next byte of standard input when it is no console, -1 at its end.
int keyboard::reader::next_byte()
{
    if (pushed_back_ >= 0) {
        int byte = pushed_back_;
        pushed_back_ = -1;
        return byte;
    }
    unsigned char byte;
    DWORD got = 0;
    if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) || got != 1) return -1;
    return byte;
}

// A file or a pipe is read as it comes: no wait tells a sequence apart.
int keyboard::reader::next_sequence_byte() { return next_byte(); }

// Fed bytes are CP437 as on DOS; the console's keys are turned into CP437
// from Unicode, so both give the same bytes for a character.
std::string keyboard::reader::fed_text_in_cp437(std::string_view bytes) { return std::string(bytes); }

// A console gives no paste markers: a paste is told from typing by the
// quiet before a question alone.
int keyboard::reader::read_terminal_key(int wait_milliseconds)
{
    int key = read_console_key(wait_milliseconds, key_quiet);
    return key == refused ? key_refused : key;
}

}  // namespace platform
