// The keyboard on a Linux terminal: raw mode, given back whenever the
// program ends or is stopped; typed characters of the terminal's character
// set turned into CP437.  Standard input is read here by the descriptor,
// one byte at a time, so nothing is taken from it that the run does not use.
#include "platform/console.h"
#include "../internal.h"
#include "../keyboard_reader.h"
#include "platform/streams.h"
#include "signals.h"
#include "terminal_locale.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace platform {

namespace {

// An Esc key and the start of an arrow key's sequence are the same byte.
// A terminal sends the rest of a sequence at once, but over telnet or ssh
// a slow link can hold its bytes apart (a paste's marker split between two
// packets): a sequence begun, a character begun, is waited for this long.
// A person pressing Esc waits that long for it to count.
constexpr int slow_link_milliseconds = 1000;
// A paste whose end marker never comes (a link that lost it) ends once the
// input has been quiet this long; what it brought stays as typed.
constexpr int paste_quiet_milliseconds = slow_link_milliseconds;
// No character set takes more bytes for one character.
constexpr std::size_t longest_character = 8;

// A wait for a byte ended without one: apart from the end of input and from
// every key code.
constexpr int no_byte_yet = -5;
// A paste's start or end marker: no key, only news of the paste.
constexpr int paste_marker = -6;

// Bracketed paste: the terminal sends a paste between two markers.  A
// terminal without it ignores the mode, as it ignores every private mode
// it does not know; one that takes no escape sequences at all is not sent
// it.
constexpr char paste_markers_on[] = "\x1b[?2004h";
constexpr char paste_markers_off[] = "\x1b[?2004l";
constexpr char paste_start[] = "200~";
constexpr char paste_end[] = "201~";

long now_milliseconds()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// When the last byte came from the terminal.
long last_byte_at = 0;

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

// What each signal did before the keyboard took it, and whether it did.
struct sigaction previous_actions[NSIG];
bool handler_installed[NSIG];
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

// Any signal that ends the program gives the terminal back first (SIGPIPE
// from a closed pipe, a time or size limit, a kill from another terminal),
// then does what it did before: a handler of the program's own (the one
// that removes a rewrite's copy) runs; otherwise the signal, raised again
// with its default action, ends the process as it would have without us
// once this handler returns.
extern "C" void restore_and_end(int signal_number, siginfo_t* info, void* context)
{
    int saved_errno = errno;
    const struct sigaction& before = previous_actions[signal_number];
    // A broken lease's news ends nothing: only the rewrite hears it.
    const bool lease_news = signal_number == SIGIO && info && info->si_code == POLL_MSG;
    if (raw_mode_active && !lease_news) give_terminal_back();
    if (before.sa_flags & SA_SIGINFO) {
        before.sa_sigaction(signal_number, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(signal_number);
    } else {
        ::sigaction(signal_number, &before, nullptr);
        ::raise(signal_number);
    }
    errno = saved_errno;
}

// exit() from anywhere runs no destructor of ours.
extern "C" void restore_at_exit()
{
    if (raw_mode_active) give_terminal_back();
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
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        handler_installed[signal_number] = false;
        if (!ends_the_program(signal_number)) continue;
        // The C library keeps two signals for itself and refuses them here.
        if (::sigaction(signal_number, nullptr, &previous_actions[signal_number]) != 0) continue;
        // A signal the caller ignores stays ignored.
        if (!(previous_actions[signal_number].sa_flags & SA_SIGINFO) &&
            previous_actions[signal_number].sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_sigaction = restore_and_end;
        sigfillset(&action.sa_mask);
        // A sanitizer's handler may run on a stack of its own.
        action.sa_flags = SA_SIGINFO | SA_RESTART | (previous_actions[signal_number].sa_flags & SA_ONSTACK);
        handler_installed[signal_number] = ::sigaction(signal_number, &action, nullptr) == 0;
    }
    static bool exit_hook = std::atexit(restore_at_exit) == 0;
    (void)exit_hook;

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
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!handler_installed[signal_number]) continue;
        // A handler set after ours stays.
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
            current.sa_sigaction == restore_and_end)
            ::sigaction(signal_number, &previous_actions[signal_number], nullptr);
        handler_installed[signal_number] = false;
    }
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

keyboard::reader::reader()
{
    // Typed and fed text are in the locale's character set alike.
    typed_encoding = the_terminal_locale().encoding;
    if (typed_encoding == terminal_encoding::converted) {
        from_terminal = ::iconv_open("UTF-32LE", the_terminal_locale().codeset.c_str());
        // A set iconv cannot read gives the bytes as they come.
        if (from_terminal == reinterpret_cast<iconv_t>(-1)) typed_encoding = terminal_encoding::cp437;
    }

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
    paste_mode_wanted = ::isatty(1) == 1 && terminal_takes_escape_sequences();
    set_paste_mode(true);
    suspend_key = -1;
    if (stop_installed && (terminal_as_found.c_lflag & ISIG) && terminal_as_found.c_cc[VSUSP] != _POSIX_VDISABLE)
        suspend_key = terminal_as_found.c_cc[VSUSP];
}

keyboard::reader::~reader()
{
    if (from_terminal != reinterpret_cast<iconv_t>(-1)) ::iconv_close(from_terminal);
    from_terminal = reinterpret_cast<iconv_t>(-1);
    if (!terminal_) return;
    standard_output().flush();
    raw_mode_active = 0;
    give_terminal_back();
    paste_mode_wanted = 0;
    remove_handlers();
    close_continued_pipe();
}

namespace {

// One character of the terminal's set at the start of some bytes, the first
// of them 0x80 or above.
enum class reading { character, incomplete, invalid };
struct character_read {
    reading verdict;
    char32_t code = 0;
    std::size_t size = 1;   // the bytes taken; for an invalid one, up to the byte that told
};

character_read read_utf8(std::string_view bytes)
{
    const auto first = static_cast<unsigned char>(bytes[0]);
    std::size_t following;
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
        return {reading::invalid};
    }
    for (std::size_t i = 1; i <= following; ++i) {
        if (i >= bytes.size()) return {reading::incomplete};
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if ((byte & 0xC0) != 0x80) return {reading::invalid, 0, i + 1};
        code = (code << 6) | (byte & 0x3F);
    }
    // A longer form than the character needs is no character.
    if ((following == 2 && code < 0x800) || (following == 3 && code < 0x10000)) return {reading::invalid, 0, following + 1};
    return {reading::character, code, following + 1};
}

character_read read_converted(std::string_view bytes)
{
    ::iconv(from_terminal, nullptr, nullptr, nullptr, nullptr);
    std::string in(bytes.substr(0, longest_character));
    char* in_at = in.data();
    std::size_t in_left = in.size();
    unsigned char out[4];
    char* out_at = reinterpret_cast<char*>(out);
    std::size_t out_left = sizeof out;
    // Once one character is out, iconv stops for want of room, or at what follows it.
    std::size_t converted = ::iconv(from_terminal, &in_at, &in_left, &out_at, &out_left);
    int why = converted == static_cast<std::size_t>(-1) ? errno : 0;
    if (out_left == 0) {
        char32_t code = out[0] | (out[1] << 8) | (out[2] << 16) | (char32_t(out[3]) << 24);
        return {reading::character, code, static_cast<std::size_t>(in_at - in.data())};
    }
    if (why == EINVAL && in.size() < longest_character) return {reading::incomplete};
    return {reading::invalid, 0, in.size()};
}

character_read read_in_terminal_set(std::string_view bytes)
{
    return typed_encoding == terminal_encoding::utf8 ? read_utf8(bytes) : read_converted(bytes);
}

// The CP437 byte for a character of the terminal's set, or -1 when CP437
// lacks it (CP437's control-code pictures are no typed character).
int as_cp437(char32_t code)
{
    int cp437 = unicode_to_cp437(code);
    return cp437 >= 0x80 ? cp437 : -1;
}

}  // namespace

// Reading the terminal's keys, with the keyboard's state at hand.
struct keyboard::reader::system_reader {
    reader& keys;

    int next_byte(int wait_milliseconds, bool hear_continue = false);
    int read_sequence_or_escape();
    int read_character(int first);
    int read_key(int wait_milliseconds);
};

// The next byte of standard input, -1 at its end, or no_byte_yet when
// `wait_milliseconds` (when not negative) pass without one.  On a terminal,
// `hear_continue` returns key_continued once the program has been stopped
// and continued.
int keyboard::reader::system_reader::next_byte(int wait_milliseconds, bool hear_continue)
{
    if (keys.pushed_back_ >= 0) {
        int byte = keys.pushed_back_;
        keys.pushed_back_ = -1;
        return byte;
    }
    hear_continue = hear_continue && keys.terminal_ && continued_pipe[0] >= 0;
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
    if (got != 1) return -1;
    last_byte_at = now_milliseconds();
    return byte;
}

// After an Esc byte from the terminal: Esc alone, or the rest of a key's
// escape sequence taken whole and reported as key_other, or a paste's
// marker.  Inside a paste nothing is Esc.
int keyboard::reader::system_reader::read_sequence_or_escape()
{
    const int escape = keys.pasting_ ? key_other : key_escape;
    int byte = keys.next_sequence_byte();
    if (byte < 0) return escape;
    if (byte == key_escape) {
        // Esc pressed twice: the second one is looked at afresh.
        keys.pushed_back_ = byte;
        return escape;
    }
    if (byte == 'O') keys.skip_sequence(byte);
    if (byte == '[') {
        std::string sequence = keys.skip_sequence(byte);
        if (sequence == paste_start || sequence == paste_end) {
            keys.pasting_ = sequence == paste_start;
            if (keys.pasting_) keys.paste_beeped_ = false;
            return paste_marker;
        }
    }
    return key_other;   // a sequence, or Alt with a key
}

// A typed character that began with `first` (0x80 or above) as its CP437
// byte, or -1 when it is no character CP437 has.
int keyboard::reader::system_reader::read_character(int first)
{
    if (typed_encoding == terminal_encoding::cp437) return first;   // the code page's bytes
    std::string typed(1, static_cast<char>(first));
    for (;;) {
        character_read got = read_in_terminal_set(typed);
        if (got.verdict == reading::character) return as_cp437(got.code);
        if (got.verdict == reading::invalid) {
            // The byte that made no character may begin the next one.
            const auto last = static_cast<unsigned char>(typed.back());
            bool continues = typed_encoding == terminal_encoding::utf8 && (last & 0xC0) == 0x80;
            if (typed.size() > 1 && !continues) keys.pushed_back_ = last;
            return -1;
        }
        int byte = next_byte(slow_link_milliseconds);
        if (byte < 0) return -1;
        typed.push_back(static_cast<char>(byte));
    }
}

int keyboard::reader::system_reader::read_key(int wait_milliseconds)
{
    for (;;) {
        // A paste that has gone quiet without its end marker is over: the
        // keys after it are typed again, Enter among them.
        int wait = wait_milliseconds;
        if (keys.pasting_) {
            long left = last_byte_at + paste_quiet_milliseconds - now_milliseconds();
            if (left <= 0) {
                keys.pasting_ = false;
                continue;
            }
            if (wait < 0 || wait > left) wait = static_cast<int>(left);
        }
        int byte = next_byte(wait, wait_milliseconds < 0);
        if (byte == no_byte_yet) {
            if (wait != wait_milliseconds) continue;   // the paste's quiet, not the caller's
            return key_quiet;
        }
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

int keyboard::reader::read_terminal_key(int wait_milliseconds) { return system_reader{*this}.read_key(wait_milliseconds); }

int keyboard::reader::next_byte() { return system_reader{*this}.next_byte(-1); }

int keyboard::reader::next_sequence_byte()
{
    int byte = system_reader{*this}.next_byte(slow_link_milliseconds);
    return byte < 0 ? -1 : byte;
}

// Fed text is read as the terminal's typed text is: each character of the
// locale's set becomes its CP437 byte, and one CP437 lacks is left out.  A
// byte that begins no character of the set (CP437 text fed as it is) stays.
std::string keyboard::reader::fed_text_in_cp437(std::string_view bytes)
{
    if (typed_encoding == terminal_encoding::cp437) return std::string(bytes);
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        character_read got = byte < 0x80 ? character_read{reading::character, byte, 1}
                                         : read_in_terminal_set(bytes.substr(at));
        if (got.verdict != reading::character) {
            text.push_back(static_cast<char>(byte));
            ++at;
            continue;
        }
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else if (int cp437 = as_cp437(got.code); cp437 >= 0) {
            text.push_back(static_cast<char>(cp437));
        }
        at += got.size;
    }
    return text;
}

}  // namespace platform
