// The keyboard's rules that are the same on every system: keys and lines
// from a standard input that is no terminal (a batch file or a test feeds
// them as bytes, and nothing is echoed), and the DOS line input at a
// terminal.  Only reading a byte or a key is the system's own.
#include "keyboard.h"
#include "platform.h"

namespace platform {

namespace {

constexpr int ctrl_c = 0x03;
constexpr int backspace = 0x08;
constexpr int delete_key = 0x7F;
constexpr unsigned char bell = 0x07;

}  // namespace

int keyboard::read_fed_key()
{
    for (;;) {
        int byte = next_byte(-1);
        if (byte < 0) return key_end;
        // A line ends at CR or LF, and CR LF is one end.
        bool line_feed_belongs_to_return = after_carriage_return_ && byte == '\n';
        after_carriage_return_ = byte == '\r';
        if (line_feed_belongs_to_return) continue;
        if (byte == '\r' || byte == '\n') return key_enter;
        if (byte == ctrl_c) return key_abort;
        return byte;
    }
}

line_status keyboard::read_fed_line(std::string& text, std::size_t room)
{
    for (;;) {
        int byte = next_byte(-1);
        if (byte < 0) return line_status::ended;
        bool line_feed_belongs_to_return = after_carriage_return_ && byte == '\n';
        after_carriage_return_ = byte == '\r';
        if (line_feed_belongs_to_return) continue;
        if (byte == '\r' || byte == '\n') return line_status::entered;
        if (byte == ctrl_c) return line_status::aborted;
        // Past the maximum the rest of the line is dropped, as the console
        // would have refused it.
        if (text.size() < room) text.push_back(static_cast<char>(byte));
    }
}

int keyboard::read_key()
{
    if (!terminal_) return read_fed_key();
    int key = read_terminal_key();
    return key == key_refused ? key_other : key;
}

line_status keyboard::read_line(std::string& text, int maximum_count)
{
    text.clear();
    const std::size_t room = maximum_count > 1 ? static_cast<std::size_t>(maximum_count - 1) : 0;
    if (!terminal_) return read_fed_line(text, room);

    output_stream& screen = standard_output();
    for (;;) {
        int key = read_terminal_key();
        if (key == key_end) return line_status::ended;
        if (key == key_abort) return line_status::aborted;
        if (key == key_enter) {
            screen.put('\r');
            return line_status::entered;
        }
        if (key == backspace || key == delete_key) {
            if (!text.empty()) {
                text.pop_back();
                screen.write("\b \b");
            }
            continue;
        }
        // Arrow and function keys edit nothing here; neither does Esc.
        if (key == key_escape || key == key_other) continue;
        // Control characters have no place in a one-line description; a
        // character CP437 lacks cannot be stored.
        if (key < 0x20 || text.size() >= room) {
            screen.put(bell);
            continue;
        }
        text.push_back(static_cast<char>(key));
        screen.put(static_cast<unsigned char>(key));
    }
}

}  // namespace platform
