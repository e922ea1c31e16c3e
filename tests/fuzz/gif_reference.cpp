/*
 * Reads a GIF held in a string block by block and builds, in one pass, what a listing or a
 * stripping of it should yield. Both public walks run the same routine with one cursor and differ
 * by a flag: listing gathers the comments' data, stripping copies everything else. Input that
 * breaks off inside a block or holds an unknown block gives an empty result with accepted false,
 * so no partial text gets out. The rendering functions keep no state and are applied by the caller
 * to the collected data.
 */
#include "gif_reference.h"

#include <cstdio>

namespace gif_reference {

namespace {

const char* const control_names[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF", "VT", "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US",
};

// The readable form of one byte, appended: the text itself, a control
// code's name in angle brackets (a line or page end then breaks the line),
// anything else in lower-case hexadecimal.
void render_into(std::string& out, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    if (byte >= 32 && byte <= 126) {
        out += static_cast<char>(byte);
    } else if (byte < 32) {
        out += '<';
        out += control_names[byte];
        out += '>';
        if (byte == 10 || byte == 12) out += '\n';
    } else {
        out += '<';
        out += digits[byte >> 4];
        out += digits[byte & 15];
        out += '>';
    }
}

std::size_t colour_table_bytes(unsigned char packed)
{
    // The low three bits give a size only when the top bit is set: 0xF7 makes 3 << 8 = 768 bytes,
    // 0x77 none.
    return (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0;
}

// The list walk stops at the trailer, the strip walk copies what follows it.
walked walk(const std::string& gif, bool stripping)
{
    walked result;
    const std::size_t size = gif.size();
    // Does no range check, so each use follows a test against size. The cast stops a byte from
    // 0x80 up turning into a huge length.
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(gif[i]); };
    if (size < 13 || gif.compare(0, 3, "GIF") != 0) return result;
    std::size_t pos = 13 + colour_table_bytes(at(10));
    if (pos > size) return result;
    unsigned colours = 1u << ((at(10) & 7) + 1);
    if (!(at(10) & 0x80)) colours = 2;
    char line[32];
    std::snprintf(line, sizeof line, "%ux%ux%u", at(6) | at(7) << 8, at(8) | at(9) << 8, colours);
    result.dimensions = line;
    if (stripping) result.stripped.assign(gif, 0, pos);

    // A sub-block chain from pos; `keep` copies it, `comment` collects its data.
    auto chain = [&](bool keep, bool comment) {
        // pos moves only past a sub-block that fits whole, so it never exceeds size; the zero
        // length that ends the chain is copied too.
        for (;;) {
            if (pos >= size) return false;
            std::size_t n = at(pos);
            if (pos + 1 + n > size) return false;
            if (keep && stripping) result.stripped.append(gif, pos, n + 1);
            if (comment) result.comments.append(gif, pos + 1, n);
            pos += n + 1;
            if (n == 0) return true;
        }
    };

    for (;;) {
        // A stream that ends between two blocks is accepted without a trailer.
        if (pos == size) break;
        unsigned char block = at(pos++);
        if (block == 0x3B) {
            if (stripping) {
                result.stripped.push_back(';');
                result.stripped.append(gif, pos, std::string::npos);
            }
            break;
        }
        if (block == 0x21) {
            if (pos >= size) return walked{};
            unsigned char label = at(pos++);
            bool is_comment = label == 0xFE;
            if (!is_comment && stripping) {
                result.stripped.push_back('!');
                result.stripped.push_back(static_cast<char>(label));
            }
            // A comment is walked when stripping too, so a truncated one is refused although
            // nothing of it is copied.
            if (!chain(!is_comment, is_comment && !stripping)) return walked{};
        } else if (block == 0x2C) {
            if (pos + 9 > size) return walked{};
            // Nine descriptor bytes, the local table and the LZW code size byte: a packed byte of
            // 0x81 gives 9 + 12 + 1 = 22.
            std::size_t start = 9 + colour_table_bytes(at(pos + 8)) + 1;
            if (pos + start > size) return walked{};
            if (stripping) {
                result.stripped.push_back(',');
                result.stripped.append(gif, pos, start);
            }
            pos += start;
            if (!chain(true, false)) return walked{};
        } else {
            return walked{};
        }
    }
    result.accepted = true;
    return result;
}

}  // namespace

std::string render(unsigned char byte)
{
    std::string text;
    render_into(text, byte);
    return text;
}

std::string rendered(const std::string& comments)
{
    std::string text;
    for (char byte : comments) render_into(text, static_cast<unsigned char>(byte));
    return text;
}

walked list(const std::string& gif) { return walk(gif, false); }
walked strip(const std::string& gif) { return walk(gif, true); }

}  // namespace gif_reference
