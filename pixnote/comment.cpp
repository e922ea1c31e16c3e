// Comment text itself: a file turned into one Comment Extension, a
// Comment Extension listed raw or readable, and the count reports.
#include "pixnote.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pixnote {

namespace {

constexpr const char* control_names[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
};

constexpr unsigned char line_feed = 10;
constexpr unsigned char form_feed = 12;

// The most characters one byte is shown as: "<NUL>" and "<LF>" with its line end.
constexpr std::size_t longest_shown_byte = 5;

// Writes the readable form of `byte` to `shown`; its length.
std::size_t render_byte(unsigned char byte, char* shown)
{
    if (byte >= 32 && byte <= 126) {
        shown[0] = static_cast<char>(byte);
        return 1;
    }
    if (byte < 32) {
        std::size_t length = std::strlen(control_names[byte]);
        shown[0] = '<';
        std::memcpy(shown + 1, control_names[byte], length);
        shown[1 + length] = '>';
        length += 2;
        // Line and page ends still break the line, so the text stays readable.
        if (byte == line_feed || byte == form_feed) shown[length++] = '\n';
        return length;
    }
    static constexpr char digits[] = "0123456789abcdef";
    shown[0] = '<';
    shown[1] = digits[byte >> 4];
    shown[2] = digits[byte & 15];
    shown[3] = '>';
    return 4;
}

// A comment's bytes shown on the console, in pieces as they are read.  On
// a terminal a CR LF still ends the line, so a CR that ends one piece waits
// to be shown with the next piece, which may begin with its LF.  The end of
// the comment, or of the run inside it, shows a CR still held.
class comment_shown {
public:
    explicit comment_shown(platform::output_stream& out) : out_(out) {}
    ~comment_shown()
    {
        if (carriage_return_held_) out_.write_comment("\r", 1);
    }
    comment_shown(const comment_shown&) = delete;
    comment_shown& operator=(const comment_shown&) = delete;

    void show(const unsigned char* bytes, std::size_t size)
    {
        if (size == 0) return;
        if (carriage_return_held_) {
            bool line_end = bytes[0] == '\n';
            out_.write_comment("\r\n", line_end ? 2 : 1);
            carriage_return_held_ = false;
            if (line_end) {
                ++bytes;
                --size;
            }
        }
        if (size > 0 && bytes[size - 1] == '\r') {
            carriage_return_held_ = true;
            --size;
        }
        out_.write_comment(bytes, size);
    }

private:
    platform::output_stream& out_;
    bool carriage_return_held_ = false;
};

}  // namespace

void add_comment(run_state& run, platform::input_stream& comment, const std::string& name,
                 platform::output_stream& out)
{
    static constexpr unsigned char introducer[2] = {extension_introducer, comment_label};
    if (!out.write(introducer, sizeof introducer)) write_failed(error::comment_start_not_written);

    // Each 32768-byte chunk is cut from its own start, so a long file has a
    // shorter sub-block at every chunk's end; the bytes go in unchanged.
    unsigned char* chunk = run.io_buffer.get();
    comment_shown echo(run.out());
    for (;;) {
        std::size_t got = comment.read(chunk, io_buffer_size);
        if (got == 0) break;
        for (std::size_t at = 0; at < got;) {
            std::size_t size = std::min(largest_sub_block, got - at);
            put_byte(out, static_cast<unsigned char>(size));
            if (!out.write(chunk + at, size)) write_failed(error::comment_not_written);
            if (run.verbose) echo.show(chunk + at, size);
            at += size;
        }
    }
    // A comment cut short by a failing file must not go in as if whole.
    if (comment.failed()) fatal(error::comment_read_failed, messages::comment_read_error, {name.c_str()});
    put_byte(out, block_terminator);
    ++run.added_count;
}

void dump_comment(run_state& run, platform::input_stream& in)
{
    unsigned char* block = run.io_buffer.get();
    comment_shown listed(run.out());
    for (;;) {
        int size = in.get();
        if (size < 0) read_failed(error::listed_comment_short);
        if (size == 0) return;
        if (in.read(block, static_cast<std::size_t>(size)) != static_cast<std::size_t>(size))
            read_failed(error::listed_comment_short);
        if (run.as_text) {
            // A sub-block's rendering goes out in one write.
            char shown[largest_sub_block * longest_shown_byte];
            std::size_t length = 0;
            for (int i = 0; i < size; ++i) length += render_byte(block[i], shown + length);
            run.out().write(shown, length);
        } else {
            listed.show(block, static_cast<std::size_t>(size));
        }
    }
}

void report_count(run_state& run, std::uint64_t count, const char* word)
{
    if (!run.verbose) return;
    char number[24];
    if (count == 0)
        std::snprintf(number, sizeof number, "No");
    else
        std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(count));
    run.out().print("%s comment%s%s.\n", number, count == 1 ? " " : "s ", word);
}

}  // namespace pixnote
