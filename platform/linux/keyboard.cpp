// The keyboard on a Linux terminal: raw mode, given back whenever the
// program ends or is stopped; typed characters of the terminal's character
// set turned into CP437.  Standard input is read here by the descriptor,
// one byte at a time, so nothing is taken from it that the run does not use.
#include "../keyboard.h"
#include "../console.h"
#include "../streams.h"
#include "terminal_locale.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

namespace {

// An Esc key and the start of an arrow key's sequence are the same byte; a
// terminal sends the rest of a sequence at once, a person does not type
// that fast.
constexpr int sequence_wait_milliseconds = 50;
// The bytes of one character of a multi-byte set follow at once.
constexpr int character_wait_milliseconds = 50;
// No character set takes more bytes for one character.
constexpr std::size_t longest_character = 8;

// A wait for a byte ended without one: apart from the end of input and from
// every key code.
constexpr int no_byte_yet = -5;
// A paste's start or end marker: no key, only news of the paste.
constexpr int paste_marker = -6;

// Bracketed paste: the terminal sends a paste between two markers.  A
// terminal without it ignores the mode, as it ignores every private mode
// it does not know; the clear screen is an ANSI code already.
constexpr char paste_markers_on[] = "\x1b[?2004h";
constexpr char paste_markers_off[] = "\x1b[?2004l";
constexpr char paste_start[] = "200~";
constexpr char paste_end[] = "201~";

// What the signal handlers need to give the terminal back and take it again.
volatile sig_atomic_t raw_mode_active = 0;
termios terminal_as_found{};
termios terminal_raw{};
// Written by SIGCONT's handler, so the key read that waits learns of it.
int continued_pipe[2] = {-1, -1};
// The terminal's suspend key, Ctrl-Z, when the terminal had one.
int suspend_key = -1;

// Typed characters in a locale of another character set.
iconv_t from_terminal = reinterpret_cast<iconv_t>(-1);
terminal_encoding typed_encoding = terminal_encoding::cp437;

constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr std::size_t ending_count = sizeof ending_signals / sizeof ending_signals[0];
struct sigaction previous_actions[ending_count];
bool handler_installed[ending_count];

struct sigaction previous_stop{};
struct sigaction previous_continue{};
struct sigaction our_stop{};
bool stop_installed = false;
bool continue_installed = false;

// Standard output is the terminal, which gets the paste markers' mode;
// and whether it is on now.  Written from the signal handlers too.
volatile sig_atomic_t paste_mode_wanted = 0;
volatile sig_atomic_t paste_mode_on = 0;

bool in_foreground() { return ::tcgetpgrp(0) == ::getpgrp(); }

// Safe in a signal handler.
void set_paste_mode(bool on)
{
    if (!paste_mode_wanted || paste_mode_on == static_cast<sig_atomic_t>(on)) return;
    const char* code = on ? paste_markers_on : paste_markers_off;
    std::size_t size = on ? sizeof paste_markers_on - 1 : sizeof paste_markers_off - 1;
    if (::write(1, code, size) < 0) {
        // A terminal that takes no more output has no paste to mark either.
    }
    paste_mode_on = on;
}

// The terminal as the program found it.
void give_terminal_back()
{
    set_paste_mode(false);
    ::tcsetattr(0, TCSANOW, &terminal_as_found);
}

extern "C" void restore_and_end(int signal_number)
{
    // The handler was reset to the default on entry, so the signal raised
    // again ends the process as it would have without us.
    if (raw_mode_active) give_terminal_back();
    ::raise(signal_number);
}

// Raw mode again once the terminal is ours: continued in the foreground.
// A program continued in the background takes it at its next continue.
void take_raw_mode_again()
{
    if (raw_mode_active && in_foreground()) {
        ::tcsetattr(0, TCSANOW, &terminal_raw);
        set_paste_mode(true);
    }
}

extern "C" void raw_mode_again(int)
{
    int saved_errno = errno;
    if (raw_mode_active && in_foreground()) {
        take_raw_mode_again();
        char wake = 1;
        if (::write(continued_pipe[1], &wake, 1) < 0) {
            // A full pipe has the news already.
        }
    }
    errno = saved_errno;
}

// Stopped as the default action stops us, with the shell's terminal as it
// was; where nothing may stop us (an orphaned process group) we go on at once.
extern "C" void stop_with_terminal_given_back(int)
{
    int saved_errno = errno;
    if (raw_mode_active && in_foreground()) give_terminal_back();
    struct sigaction as_default {};
    as_default.sa_handler = SIG_DFL;
    sigemptyset(&as_default.sa_mask);
    ::sigaction(SIGTSTP, &as_default, nullptr);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    ::raise(SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    ::sigaction(SIGTSTP, &our_stop, nullptr);
    take_raw_mode_again();
    errno = saved_errno;
}

void install_handlers()
{
    for (std::size_t i = 0; i < ending_count; ++i) {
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

    // A stop the caller has us ignore (a shell without job control) stays
    // ignored; continuing is always looked after.
    stop_installed = false;
    if (::sigaction(SIGTSTP, nullptr, &previous_stop) == 0 && previous_stop.sa_handler != SIG_IGN) {
        our_stop = {};
        our_stop.sa_handler = stop_with_terminal_given_back;
        sigemptyset(&our_stop.sa_mask);
        sigaddset(&our_stop.sa_mask, SIGCONT);
        stop_installed = ::sigaction(SIGTSTP, &our_stop, nullptr) == 0;
    }
    struct sigaction on_continue {};
    on_continue.sa_handler = raw_mode_again;
    sigemptyset(&on_continue.sa_mask);
    continue_installed = ::sigaction(SIGCONT, &on_continue, &previous_continue) == 0;
}

void remove_handlers()
{
    for (std::size_t i = 0; i < ending_count; ++i)
        if (handler_installed[i]) ::sigaction(ending_signals[i], &previous_actions[i], nullptr);
    if (stop_installed) ::sigaction(SIGTSTP, &previous_stop, nullptr);
    if (continue_installed) ::sigaction(SIGCONT, &previous_continue, nullptr);
}

void close_continued_pipe()
{
    for (int& end : continued_pipe) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

void drain_continued_pipe()
{
    char news[64];
    while (::read(continued_pipe[0], news, sizeof news) > 0) {
    }
}

// Ctrl-Z: the terminal given back first, then the whole process group
// stopped, as the terminal driver stops it, so that a script running the
// program stops with it and its shell gets the terminal.  Our own stop
// handler stops us; the continue is heard at the next read.
void stop_the_job()
{
    if (in_foreground()) give_terminal_back();
    ::kill(0, SIGTSTP);
}

}  // namespace

keyboard::keyboard()
{
    if (::isatty(0) != 1) return;
    termios raw;
    if (::tcgetattr(0, &raw) != 0) return;
    terminal_as_found = raw;
    if (::pipe2(continued_pipe, O_CLOEXEC | O_NONBLOCK) != 0) continued_pipe[0] = continued_pipe[1] = -1;

    // As cfmakeraw, except that output processing is left as it was, so
    // the screen's bytes are the same inside and outside the line input.
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminal_raw = raw;

    install_handlers();
    raw_mode_active = 1;
    if (::tcsetattr(0, TCSANOW, &raw) != 0) {
        raw_mode_active = 0;
        remove_handlers();
        close_continued_pipe();
        return;   // read as bytes, as from a file
    }
    terminal_ = true;
    pasting_ = false;
    // What the program wrote before goes out ahead of the mode.
    standard_output().flush();
    paste_mode_wanted = ::isatty(1) == 1;
    set_paste_mode(true);
    suspend_key = -1;
    if (stop_installed && (terminal_as_found.c_lflag & ISIG) && terminal_as_found.c_cc[VSUSP] != _POSIX_VDISABLE)
        suspend_key = terminal_as_found.c_cc[VSUSP];

    typed_encoding = the_terminal_locale().encoding;
    if (typed_encoding == terminal_encoding::converted) {
        from_terminal = ::iconv_open("UTF-32LE", the_terminal_locale().codeset.c_str());
        // A set iconv cannot read gives the bytes as they come.
        if (from_terminal == reinterpret_cast<iconv_t>(-1)) typed_encoding = terminal_encoding::cp437;
    }
}

keyboard::~keyboard()
{
    if (!terminal_) return;
    standard_output().flush();
    raw_mode_active = 0;
    give_terminal_back();
    paste_mode_wanted = 0;
    remove_handlers();
    close_continued_pipe();
    if (from_terminal != reinterpret_cast<iconv_t>(-1)) ::iconv_close(from_terminal);
    from_terminal = reinterpret_cast<iconv_t>(-1);
}

// Reading the terminal's keys, with the keyboard's state at hand.
struct keyboard::system_reader {
    keyboard& keys;

    int next_byte(int wait_milliseconds);
    int read_sequence_or_escape();
    int read_character(int first);
    int read_key(int wait_milliseconds);
};

// The next byte of standard input, -1 at its end, or no_byte_yet when
// `wait_milliseconds` (when not negative) pass without one.  A key read
// that waits without a limit on a terminal returns key_continued once the
// program has been stopped and continued.
int keyboard::system_reader::next_byte(int wait_milliseconds)
{
    if (keys.pushed_back_ >= 0) {
        int byte = keys.pushed_back_;
        keys.pushed_back_ = -1;
        return byte;
    }
    bool hear_continue = keys.terminal_ && wait_milliseconds < 0 && continued_pipe[0] >= 0;
    if (wait_milliseconds >= 0 || hear_continue) {
        pollfd ready[2] = {{0, POLLIN, 0}, {continued_pipe[0], POLLIN, 0}};
        int got;
        do got = ::poll(ready, hear_continue ? 2 : 1, wait_milliseconds);
        while (got < 0 && errno == EINTR);
        if (got == 0) return no_byte_yet;
        if (got < 0) return -1;
        if (hear_continue && (ready[1].revents & POLLIN)) {
            drain_continued_pipe();
            return key_continued;
        }
    }
    unsigned char byte;
    ssize_t got;
    do got = ::read(0, &byte, 1);
    while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
}

// After an Esc byte from the terminal: Esc alone, or the rest of a key's
// escape sequence taken whole and reported as key_other, or a paste's
// marker.  Inside a paste nothing is Esc.
int keyboard::system_reader::read_sequence_or_escape()
{
    const int escape = keys.pasting_ ? key_other : key_escape;
    int byte = keys.next_sequence_byte();
    if (byte < 0) return escape;
    if (byte == key_escape) {
        // Esc pressed twice quickly: the second one is looked at afresh.
        keys.pushed_back_ = byte;
        return escape;
    }
    if (byte == 'O') keys.skip_sequence(byte);
    if (byte == '[') {
        std::string sequence = keys.skip_sequence(byte);
        if (sequence == paste_start || sequence == paste_end) {
            keys.pasting_ = sequence == paste_start;
            return paste_marker;
        }
    }
    return key_other;   // a sequence, or Alt with a key
}

// A typed character that began with `first` (0x80 or above) as its CP437
// byte, or -1 when it is no character CP437 has.
int keyboard::system_reader::read_character(int first)
{
    if (typed_encoding == terminal_encoding::cp437) return first;   // the code page's bytes

    char32_t code;
    if (typed_encoding == terminal_encoding::converted) {
        std::string typed(1, static_cast<char>(first));
        for (;;) {
            ::iconv(from_terminal, nullptr, nullptr, nullptr, nullptr);
            char* in_at = typed.data();
            std::size_t in_left = typed.size();
            unsigned char out[4];
            char* out_at = reinterpret_cast<char*>(out);
            std::size_t out_left = sizeof out;
            if (::iconv(from_terminal, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1)) {
                if (out_left != 0) return -1;
                code = out[0] | (out[1] << 8) | (out[2] << 16) | (char32_t(out[3]) << 24);
                break;
            }
            if (errno != EINVAL || typed.size() >= longest_character) {
                // The byte that made no character may begin the next one.
                if (typed.size() > 1) keys.pushed_back_ = static_cast<unsigned char>(typed.back());
                return -1;
            }
            int byte = next_byte(character_wait_milliseconds);
            if (byte < 0) return -1;
            typed.push_back(static_cast<char>(byte));
        }
    } else {
        int following;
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
            int byte = next_byte(character_wait_milliseconds);
            if (byte < 0) return -1;
            if ((byte & 0xC0) != 0x80) {
                keys.pushed_back_ = byte;
                return -1;
            }
            code = (code << 6) | (byte & 0x3F);
        }
        if ((following == 2 && code < 0x800) || (following == 3 && code < 0x10000)) return -1;
    }
    int cp437 = unicode_to_cp437(code);
    return cp437 >= 0x80 ? cp437 : -1;
}

int keyboard::system_reader::read_key(int wait_milliseconds)
{
    for (;;) {
        int byte = next_byte(wait_milliseconds);
        if (byte == no_byte_yet) return key_quiet;
        if (byte == key_continued) return key_continued;
        if (byte < 0) return key_end;
        // Even inside a paste: a terminal that never ends one can be left.
        if (byte == ctrl_c) return key_abort;
        if (byte == key_escape) {
            int key = read_sequence_or_escape();
            if (key == paste_marker) continue;
            return key;
        }
        // A pasted line end is never Enter, nor any pasted control code a key.
        if (keys.pasting_ && (byte < 0x20 || byte == 0x7F)) return key_refused;
        if (byte == suspend_key) {
            stop_the_job();
            continue;
        }
        if (byte >= 0x80) {
            int character = read_character(byte);
            return character < 0 ? key_refused : character;
        }
        return byte;
    }
}

int keyboard::read_terminal_key(int wait_milliseconds) { return system_reader{*this}.read_key(wait_milliseconds); }

int keyboard::next_byte() { return system_reader{*this}.next_byte(-1); }

int keyboard::next_sequence_byte()
{
    int byte = system_reader{*this}.next_byte(sequence_wait_milliseconds);
    return byte < 0 ? -1 : byte;
}

}  // namespace platform
