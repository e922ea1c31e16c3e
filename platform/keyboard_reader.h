// The keyboard's reader: the state behind platform::keyboard and the
// steps the portable part (keyboard.cpp) and each system's half share.
#pragma once

#include "platform/keyboard.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class keyboard::reader {
public:
    reader();
    ~reader();
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;

    int read_key();
    line_status read_line(std::string& text, int maximum_count);
    int read_answer();
    void discard_typeahead();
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
