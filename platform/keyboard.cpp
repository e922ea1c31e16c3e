// The keyboard's rules that are the same on every system: keys and lines
// from a standard input that is no terminal (a batch file or a test feeds
// them as bytes, and nothing is echoed), escape sequences, and the DOS line
// input at a terminal.  Only reading a byte or a key is the system's own.
#include "platform/console.h"
#include "internal.h"
#include "keyboard_reader.h"
#include "platform/streams.h"

namespace platform {

namespace {

constexpr int backspace = 0x08;
constexpr int delete_key = 0x7F;
constexpr unsigned char bell = 0x07;

// Bounds the bytes taken as one escape sequence, so noise cannot hang us.
constexpr int longest_sequence = 32;

// The line DOS reads from its console for a program's standard input.
constexpr std::size_t answer_room = 127;

// A fed line longer than this is dropped past it: more than its maximum of
// characters in any character set.
constexpr std::size_t longest_fed_line = 4096;

// Refused typed keys beep a few at once, then at most one each interval:
// a key held down past the maximum still rings, a paste without markers
// on a terminal that has none rings a few times a second.
constexpr int beeps_at_once = 4;
constexpr std::chrono::milliseconds beep_interval{100};

// Standard output is buffered: what it holds (the screen, a question, the
// echo of the last key) goes out before the program waits for a key.
void show_screen() { standard_output().flush(); }

}  // namespace

std::string keyboard::reader::skip_sequence(int introducer)
{
    std::string taken;
    if (introducer == 'O') {
        // Single shift: the keypad and F1 to F4 send one more byte.
        int byte = next_sequence_byte();
        if (byte >= 0) taken.push_back(static_cast<char>(byte));
        return taken;
    }
    // Control sequence: parameter and intermediate bytes, then one final
    // byte.  The Linux console's function keys put a second '[' in front
    // of their final letter.
    int byte = next_sequence_byte();
    if (byte == '[') byte = next_sequence_byte();
    while (byte >= 0x20 && byte <= 0x3F && taken.size() < longest_sequence) {
        taken.push_back(static_cast<char>(byte));
        byte = next_sequence_byte();
    }
    if (byte == key_escape) {
        pushed_back_ = byte;
    } else if (byte >= 0) {
        taken.push_back(static_cast<char>(byte));
    }
    return taken;
}

// After an Esc byte fed as input: a sequence only when '[' or 'O' follows
// at once; anything else is Esc, and the byte behind it is looked at afresh.
int keyboard::reader::read_fed_sequence_or_escape()
{
    int byte = next_sequence_byte();
    if (byte == '[' || byte == 'O') {
        skip_sequence(byte);
        return key_other;
    }
    if (byte >= 0) pushed_back_ = byte;
    return key_escape;
}

int keyboard::reader::read_fed_key()
{
    for (;;) {
        int byte = next_byte();
        if (byte < 0) return key_end;
        // A line ends at CR or LF, and CR LF is one end.
        bool line_feed_belongs_to_return = after_carriage_return_ && byte == '\n';
        after_carriage_return_ = byte == '\r';
        if (line_feed_belongs_to_return) continue;
        if (byte == '\r' || byte == '\n') return key_enter;
        if (byte == ctrl_c) return key_abort;
        if (byte == key_escape) return read_fed_sequence_or_escape();
        return byte;
    }
}

// The whole line is taken, then read as characters, so that the maximum
// never cuts one.
line_status keyboard::reader::read_fed_line(std::string& text, std::size_t room)
{
    std::string line;
    line_status status;
    for (;;) {
        int byte = next_byte();
        if (byte < 0) {
            status = line_status::ended;
            break;
        }
        bool line_feed_belongs_to_return = after_carriage_return_ && byte == '\n';
        after_carriage_return_ = byte == '\r';
        if (line_feed_belongs_to_return) continue;
        if (byte == '\r' || byte == '\n') {
            status = line_status::entered;
            break;
        }
        if (byte == ctrl_c) {
            status = line_status::aborted;
            break;
        }
        if (line.size() < longest_fed_line) line.push_back(static_cast<char>(byte));
    }
    // Past the maximum the rest of the line is dropped, as the console
    // would have refused it.
    text = fed_text_in_cp437(line);
    if (text.size() > room) text.resize(room);
    return status;
}

// Only a screen is drawn again: a redirected output receives the screen
// once, which a batch file that captures it relies on.
bool keyboard::reader::redraw()
{
    if (!redraw_ || !standard_output_is_terminal()) return false;
    redraw_();
    return true;
}

int keyboard::reader::next_terminal_key(int wait_milliseconds)
{
    if (held_key_) {
        int key = *held_key_;
        held_key_.reset();
        return key;
    }
    return read_terminal_key(wait_milliseconds);
}

// A paste or keys held down arrive as a stream of bytes; the question
// waits for its end, whatever the bytes are.  A paste that has begun is
// awaited to its end marker: what it holds is never an answer.
void keyboard::reader::discard_typeahead()
{
    if (!terminal_) return;
    pushed_back_ = -1;
    for (;;) {
        int key = next_terminal_key(quiet_milliseconds);
        if (key == key_quiet && !pasting_) return;
        if (key == key_abort || key == key_end) {
            held_key_ = key;
            return;
        }
    }
}

int keyboard::reader::read_key()
{
    show_screen();
    if (!terminal_) return read_fed_key();
    for (;;) {
        int key = next_terminal_key();
        if (key == key_continued) {
            redraw();
            show_screen();
            continue;
        }
        return key == key_refused ? key_other : key;
    }
}

bool keyboard::reader::may_beep()
{
    if (pasting_) {
        if (paste_beeped_) return false;
        paste_beeped_ = true;
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto regained = (now - beeps_counted_) / beep_interval;
    if (regained >= beeps_at_once - beeps_left_) {
        beeps_left_ = beeps_at_once;
        beeps_counted_ = now;
    } else if (regained > 0) {
        beeps_left_ += static_cast<int>(regained);
        beeps_counted_ += regained * beep_interval;
    }
    if (beeps_left_ == 0) return false;
    --beeps_left_;
    return true;
}

line_status keyboard::reader::edit_line(std::string& text, std::size_t room, bool echo, bool line_feed_ends)
{
    output_stream& screen = standard_output();
    for (;;) {
        show_screen();
        int key = next_terminal_key();
        if (key == key_end) return line_status::ended;
        if (key == key_abort) return line_status::aborted;
        if (key == key_continued) {
            if (redraw() && echo) screen.write(text);
            continue;
        }
        if (key == key_enter || (line_feed_ends && key == '\n')) return line_status::entered;
        if (key == backspace || key == delete_key) {
            if (!text.empty()) {
                text.pop_back();
                if (echo) screen.write("\b \b");
            }
            continue;
        }
        // Arrow and function keys edit nothing here; neither does Esc.
        if (key == key_escape || key == key_other) continue;
        // Control characters have no place in a one-line description; a
        // character CP437 lacks cannot be stored.
        if (key < 0x20 || text.size() >= room) {
            if (echo && may_beep()) screen.put(bell);
            continue;
        }
        text.push_back(static_cast<char>(key));
        if (echo) screen.put(static_cast<unsigned char>(key));
    }
}

line_status keyboard::reader::read_line(std::string& text, int maximum_count)
{
    text.clear();
    const std::size_t room = maximum_count > 1 ? static_cast<std::size_t>(maximum_count - 1) : 0;
    if (!terminal_) {
        show_screen();
        return read_fed_line(text, room);
    }
    line_status status = edit_line(text, room, true);
    if (status == line_status::entered) {
        standard_output().put('\r');
        show_screen();
    }
    return status;
}

int keyboard::reader::read_answer()
{
    if (!terminal_) {
        show_screen();
        int byte = next_byte();
        return byte < 0 ? key_end : byte;
    }
    // The echo is the terminal's: a redirected output gets none of it.
    const bool echo = standard_output_is_terminal();
    std::string line;
    switch (edit_line(line, answer_room, echo, true)) {
    case line_status::aborted:
        return key_abort;
    case line_status::ended:
        return key_end;
    case line_status::entered:
        break;
    }
    if (echo) standard_output().write("\n");
    show_screen();
    return line.empty() ? '\n' : static_cast<unsigned char>(line[0]);
}

keyboard::keyboard() : reader_(std::make_unique<reader>()) {}
keyboard::~keyboard() = default;
int keyboard::read_key() { return reader_->read_key(); }
line_status keyboard::read_line(std::string& text, int maximum_count)
{
    return reader_->read_line(text, maximum_count);
}
int keyboard::read_answer() { return reader_->read_answer(); }
void keyboard::discard_typeahead() { reader_->discard_typeahead(); }
void keyboard::when_continued(std::function<void()> redraw) { reader_->when_continued(std::move(redraw)); }

}  // namespace platform
