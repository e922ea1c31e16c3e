// Keys and lines from a standard input that is no terminal: a batch file or
// a test feeds them as bytes, and nothing is echoed.  Only the byte source,
// next_byte, is the system's own.
#include "keyboard.h"

namespace platform {

namespace {

constexpr int ctrl_c = 0x03;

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

}  // namespace platform
