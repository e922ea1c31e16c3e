// The keyboard as the DOS console gave it: one key without echo, and the
// buffered line input with its maximum count.  On a terminal the keys are
// read raw; when standard input is a file or a pipe, keys and lines are read
// from it as bytes and nothing is echoed, so a batch file can feed them.
// Echo goes through standard_output(), so CP437 shows as Unicode on a UTF-8
// terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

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
    void when_continued(std::function<void()> redraw);

    // The reader behind it, the platform's own (keyboard_reader.h).
    class reader;

private:
    std::unique_ptr<reader> reader_;
};

}  // namespace platform
