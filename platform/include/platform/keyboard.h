// The keyboard as the DOS console gave it: one key without echo, and the
// buffered line input with its maximum count.  On a terminal the keys are
// read raw; when standard input is a file or a pipe, keys and lines are read
// from it as bytes and nothing is echoed, so a batch file can feed them.
// Echo goes through standard_output(), so CP437 shows as Unicode on a UTF-8
// terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Key codes besides the CP437 character codes 0 to 255.
inline constexpr int key_enter = 13;
inline constexpr int key_escape = 27;
// An arrow or function key, or any other escape sequence: never Esc.
inline constexpr int key_other = 256;
// Ctrl-C.
inline constexpr int key_abort = -2;
// The byte Ctrl-C types, read as key_abort.
inline constexpr int ctrl_c = 0x03;
// End of input, or the terminal is gone.
inline constexpr int key_end = -1;

enum class line_status { entered, aborted, ended };

// A question is shown once the input has been quiet this long.
inline constexpr int quiet_milliseconds = 150;

// While one exists, a terminal on standard input is in raw mode (no line
// editing, echo, signals, flow control or CR to LF); the terminal is given
// back as it was when the object goes, when the process is ended by a
// signal meanwhile, and while it is stopped (the terminal's suspend key,
// Ctrl-Z, stops the whole process group, as the terminal driver would).
// Where the terminal has bracketed paste it is on meanwhile, so a paste is
// told from typing: a line end or another control code inside a paste is
// no key, never Enter; a paste whose end marker never comes ends once the
// input has been quiet for about a second.  One at a time.
class keyboard {
public:
    keyboard();
    ~keyboard();
    keyboard(const keyboard&) = delete;
    keyboard& operator=(const keyboard&) = delete;

    // One key without echo: its code, key_other, key_abort or key_end.
    // An Esc with nothing behind it within about a second is Esc: over a
    // slow link the rest of an arrow key's sequence, or of a paste's
    // marker, may come that late.
    int read_key();

    // The DOS buffered input.  `maximum_count` counts the Enter that ends
    // the line, so at most maximum_count - 1 characters are taken; more are
    // refused with a beep.  Typed characters echo at the cursor, Backspace
    // takes back the last one, Enter is echoed as a carriage return only
    // and not stored.  `text` holds the CP437 characters typed.  A refused
    // key beeps, but once a paste at most and at a bounded rate otherwise,
    // so a paste of a megabyte does not ring a megabyte of bells.  Fed
    // text is read in the locale's character set as typed text is: the
    // same characters give the same CP437 bytes, and the maximum counts
    // characters, never cutting one.
    line_status read_line(std::string& text, int maximum_count);

    // The answer to a question as a DOS program reads its standard input:
    // on a terminal a line, edited as the line input edits it (127
    // characters at most, as DOS's console line holds) and echoed where
    // standard output is the terminal, Enter as a line end, and Ctrl-J
    // too, as in the terminal's usual line mode; the answer is the line's
    // first character, or '\n' for an empty line.  From a file or a pipe,
    // the first byte.  key_abort for Ctrl-C, key_end at the end of input.
    int read_answer();

    // Before a question, on a terminal only: throws away the keys typed
    // and not yet read, and what goes on arriving until the input has been
    // quiet for quiet_milliseconds (a paste, to its end), so that only a
    // key pressed after the question is shown answers it.  A Ctrl-C among
    // them still aborts, at the next read.
    void discard_typeahead();

    // A program stopped and continued finds its screen overwritten by the
    // shell: `redraw` draws it again up to where the keys are read; the
    // line input then shows what was typed so far.
    void when_continued(std::function<void()> redraw) { redraw_ = std::move(redraw); }

private:
    // Standard input as bytes, when it is no terminal.
    int read_fed_key();
    line_status read_fed_line(std::string& text, std::size_t room);
    int read_fed_sequence_or_escape();
    // The rest of an escape sequence, after its ESC and `introducer`: its
    // parameter bytes and final byte, as taken.
    std::string skip_sequence(int introducer);
    bool redraw();
    // The line input at a terminal; the caller echoes the Enter, which
    // is Ctrl-J too where `line_feed_ends`.
    line_status edit_line(std::string& text, std::size_t room, bool echo, bool line_feed_ends = false);
    // Whether a refused key may beep now.
    bool may_beep();
    // The next key from the terminal: one held back first.
    int next_terminal_key(int wait_milliseconds = -1);

    // The system's own part, defined in its half.
    //
    // One key from the terminal: as read_key, but a typed character CP437
    // lacks, or a control code inside a paste, is key_refused, which the
    // line input refuses with a beep; key_continued says the program was
    // stopped and continued meanwhile, so the screen is drawn again.  With
    // `wait_milliseconds` not negative, key_quiet when no key began within
    // that time.
    static constexpr int key_refused = -3;
    static constexpr int key_continued = -4;
    static constexpr int key_quiet = -5;
    int read_terminal_key(int wait_milliseconds);
    // The next byte of a standard input that is no terminal (the byte
    // pushed back first), -1 at its end.
    int next_byte();
    // The next byte of an escape sequence begun, -1 when there is none; a
    // system that can wait with a limit takes only a byte that follows at
    // once, as a terminal sends a sequence.
    int next_sequence_byte();
    // A fed line's bytes as the CP437 characters they stand for in the
    // system's character set for text, as typed characters are taken.
    static std::string fed_text_in_cp437(std::string_view bytes);
    // What else the system's half needs of the keyboard's state; declared
    // and defined there only.
    struct system_reader;

    bool terminal_ = false;
    int pushed_back_ = -1;
    // A Ctrl-C or the end of input met while typeahead was thrown away.
    std::optional<int> held_key_;
    // Between the terminal's start and end markers of a paste, and
    // whether this paste has beeped.
    bool pasting_ = false;
    bool paste_beeped_ = false;
    // Typed keys refused: the beeps that may still go at once, refilled
    // as time passes.
    int beeps_left_ = 0;
    std::chrono::steady_clock::time_point beeps_counted_{};
    std::function<void()> redraw_;
    bool after_carriage_return_ = false;
};

}  // namespace platform
