// The keyboard on a POSIX terminal: raw mode, escape sequences, UTF-8 input
// turned into CP437.  Standard input is read here by the descriptor, one
// byte at a time, so nothing is taken from it that the run does not use.
#include "../keyboard.h"
#include "terminal_locale.h"
#include "../platform.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

namespace platform {

namespace {

// An Esc key and the start of an arrow key's sequence are the same byte; a
// terminal sends the rest of a sequence at once, a person does not type
// that fast.
constexpr int sequence_wait_milliseconds = 50;
// Bounds the bytes taken as one escape sequence, so noise cannot hang us.
constexpr int longest_sequence = 32;

constexpr int no_byte_yet = -3;
constexpr int ctrl_c = 0x03;

// What the signal handler needs to give the terminal back.
volatile sig_atomic_t raw_mode_active = 0;
termios terminal_as_found{};

constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
struct sigaction previous_actions[sizeof ending_signals / sizeof ending_signals[0]];
bool handler_installed[sizeof ending_signals / sizeof ending_signals[0]];

extern "C" void restore_and_end(int signal_number)
{
    // The handler was reset to the default on entry, so the signal raised
    // again ends the process as it would have without us.
    if (raw_mode_active) ::tcsetattr(0, TCSANOW, &terminal_as_found);
    ::raise(signal_number);
}

void install_handlers()
{
    for (std::size_t i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; ++i) {
        handler_installed[i] = false;
        if (::sigaction(ending_signals[i], nullptr, &previous_actions[i]) != 0) continue;
        // A signal the caller ignores stays ignored.
        if (previous_actions[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = restore_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        handler_installed[i] = ::sigaction(ending_signals[i], &action, nullptr) == 0;
    }
}

void remove_handlers()
{
    for (std::size_t i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; ++i)
        if (handler_installed[i]) ::sigaction(ending_signals[i], &previous_actions[i], nullptr);
}

}  // namespace

keyboard::keyboard()
{
    if (::isatty(0) != 1) return;
    termios raw;
    if (::tcgetattr(0, &raw) != 0) return;
    terminal_as_found = raw;

    // As cfmakeraw, except that output processing is left as it was, so
    // the screen's bytes are the same inside and outside the line input.
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    install_handlers();
    raw_mode_active = 1;
    if (::tcsetattr(0, TCSANOW, &raw) != 0) {
        raw_mode_active = 0;
        remove_handlers();
        return;   // read as bytes, as from a file
    }
    terminal_ = true;
    utf8_ = locale_is_utf8();
}

keyboard::~keyboard()
{
    if (!terminal_) return;
    ::tcsetattr(0, TCSANOW, &terminal_as_found);
    raw_mode_active = 0;
    remove_handlers();
}

// The next byte of standard input, -1 at its end, or no_byte_yet when
// `wait_milliseconds` (when not negative) pass without one.
int keyboard::next_byte(int wait_milliseconds)
{
    if (pushed_back_ >= 0) {
        int byte = pushed_back_;
        pushed_back_ = -1;
        return byte;
    }
    if (wait_milliseconds >= 0) {
        pollfd ready{0, POLLIN, 0};
        int got;
        do got = ::poll(&ready, 1, wait_milliseconds);
        while (got < 0 && errno == EINTR);
        if (got == 0) return no_byte_yet;
        if (got < 0) return -1;
    }
    unsigned char byte;
    ssize_t got;
    do got = ::read(0, &byte, 1);
    while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
}

// After an Esc byte: Esc alone, or the rest of a key's escape sequence
// taken whole and reported as key_other.
int keyboard::read_sequence_or_escape()
{
    int byte = next_byte(sequence_wait_milliseconds);
    if (byte < 0) return key_escape;
    if (byte == key_escape) {
        // Esc pressed twice quickly: the second one is looked at afresh.
        pushed_back_ = byte;
        return key_escape;
    }
    if (byte == '[') {
        // Control sequence: parameter and intermediate bytes, then one
        // final byte.  The Linux console's function keys put a second '['
        // in front of their final letter.
        int taken = 0;
        byte = next_byte(sequence_wait_milliseconds);
        if (byte == '[') byte = next_byte(sequence_wait_milliseconds);
        while (byte >= 0x20 && byte <= 0x3F && ++taken < longest_sequence)
            byte = next_byte(sequence_wait_milliseconds);
        if (byte == key_escape) pushed_back_ = byte;
        return key_other;
    }
    if (byte == 'O') {
        // Single shift: the keypad and F1 to F4 send one more byte.
        next_byte(sequence_wait_milliseconds);
        return key_other;
    }
    return key_other;   // Alt with a key
}

// A typed character that began with `first` (0x80 or above) as its CP437
// byte, or -1 when it is no character CP437 has.
int keyboard::read_terminal_character(int first)
{
    if (!utf8_) return first;   // the terminal sends the code page's bytes
    int following;
    char32_t code;
    if (first >= 0xC2 && first <= 0xDF) {
        following = 1;
        code = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        following = 2;
        code = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        following = 3;
        code = first & 0x07;
    } else {
        return -1;
    }
    for (int i = 0; i < following; ++i) {
        int byte = next_byte(sequence_wait_milliseconds);
        if (byte < 0) return -1;
        if ((byte & 0xC0) != 0x80) {
            pushed_back_ = byte;
            return -1;
        }
        code = (code << 6) | (byte & 0x3F);
    }
    if ((following == 2 && code < 0x800) || (following == 3 && code < 0x10000)) return -1;
    int cp437 = unicode_to_cp437(code);
    return cp437 >= 0x80 ? cp437 : -1;
}

int keyboard::read_terminal_key()
{
    int byte = next_byte(-1);
    if (byte < 0) return key_end;
    if (byte == ctrl_c) return key_abort;
    if (byte == key_escape) return read_sequence_or_escape();
    if (byte >= 0x80) {
        int character = read_terminal_character(byte);
        return character < 0 ? key_refused : character;
    }
    return byte;
}

}  // namespace platform
