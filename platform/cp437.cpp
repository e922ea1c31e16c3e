// Code page 437, the DOS console's character set.
#include "platform/console.h"
#include "internal.h"

#include <array>
#include <functional>

namespace platform {

namespace {

// Unicode for CP437 bytes 128 to 255.
constexpr char16_t upper_half[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The pictures a DOS console shows for the control codes 0 to 31, NUL as a
// blank.
constexpr char16_t control_pictures[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// Kept apart from the table above, which is indexed by byte and ends at 31.
constexpr char16_t delete_picture = 0x2302;

constexpr unsigned char delete_code = 0x7F;

// The codes a terminal may obey.  None of them comes from data as itself.
constexpr bool is_control_code(int byte) { return byte < 0x20 || byte == delete_code; }

// The bytes have no terminator: `length` says how many of the four count, and the rest stay zero.
struct utf8_encoded {
    std::array<char, 4> bytes{};
    unsigned char length = 0;
};

// Takes codes up to 0xFFFF, enough for the char16_t tables above, so there is no four-byte form.
// CP437 byte 0x82 is U+00E9 and becomes C3 A9; byte 0xB1 is U+2592 and becomes E2 96 92.
constexpr utf8_encoded encode(char32_t code)
{
    utf8_encoded out;
    if (code < 0x80) {
        out.bytes[0] = char(code);
        out.length = 1;
    } else if (code < 0x800) {
        out.bytes[0] = char(0xC0 | (code >> 6));
        out.bytes[1] = char(0x80 | (code & 0x3F));
        out.length = 2;
    } else {
        out.bytes[0] = char(0xE0 | (code >> 12));
        out.bytes[1] = char(0x80 | ((code >> 6) & 0x3F));
        out.bytes[2] = char(0x80 | (code & 0x3F));
        out.length = 3;
    }
    return out;
}

// `byte` must be 0 to 255, since it indexes the tables unchecked. `as_shown` changes the result
// for the control codes alone: byte 1 gives U+263A with it and U+0001 without.
constexpr char16_t code_point(int byte, bool as_shown)
{
    if (as_shown && byte < 0x20) return control_pictures[byte];
    if (as_shown && byte == delete_code) return delete_picture;
    return byte < 128 ? char16_t(byte) : upper_half[byte - 128];
}

// Both tables are built at compile time and last for the whole run, which is why the functions
// below can hand out views into them.
struct utf8_table {
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<unsigned char, 256> length{};

    constexpr explicit utf8_table(bool as_shown)
    {
        for (int byte = 0; byte < 256; ++byte) {
            utf8_encoded encoded = encode(code_point(byte, as_shown));
            bytes[byte] = encoded.bytes;
            length[byte] = encoded.length;
        }
    }
};

constexpr utf8_table utf8{false};
constexpr utf8_table shown_utf8{true};

}  // namespace

// The view must be read by its size: byte 0 gives one NUL character, not an empty view.
std::string_view cp437_to_utf8(unsigned char byte)
{
    return {utf8.bytes[byte].data(), utf8.length[byte]};
}

std::string_view cp437_as_shown(unsigned char byte)
{
    return {shown_utf8.bytes[byte].data(), shown_utf8.length[byte]};
}

char16_t cp437_to_unicode(unsigned char byte) { return code_point(byte, false); }

// The reverse of cp437_to_unicode, not of cp437_as_shown: U+00E9 gives 130, but a control picture
// such as U+263A is in neither range searched and gives -1. Codes below 0x80, control codes
// included, come back unchanged.
int unicode_to_cp437(char32_t code_point)
{
    if (code_point < 0x80) return static_cast<int>(code_point);
    for (int i = 0; i < 128; ++i)
        if (upper_half[i] == code_point) return 128 + i;
    return -1;
}

namespace {

// Calls `shown_for` once for each byte value, in order, and keeps no reference to it after
// returning.
terminal_charset make_charset(const std::function<std::string(int)>& shown_for)
{
    terminal_charset charset;
    for (int byte = 0; byte < 256; ++byte) {
        charset.shown[byte] = shown_for(byte);
        // True where the byte may go out unchanged. The comparison is with the byte itself, not
        // just the length: under cp437_terminal byte 0x07 shows as "." and is not as-is, while
        // 0x2E, the full stop, is.
        charset.as_is[byte] = charset.shown[byte] == std::string(1, static_cast<char>(byte));
    }
    return charset;
}

// The C1 codes, as a terminal that takes eight-bit controls sees them.
bool is_c1_code(int byte) { return byte >= 0x80 && byte <= 0x9F; }

}  // namespace

const terminal_charset& utf8_terminal()
{
    // Built on the first call and kept, so the reference stays valid for later callers. Here the
    // bytes 0x20 to 0x7E come out as-is; the others become pictures or multi-byte sequences.
    static const terminal_charset charset =
        make_charset([](int byte) { return std::string(cp437_as_shown(static_cast<unsigned char>(byte))); });
    return charset;
}

const terminal_charset& cp437_terminal()
{
    static const terminal_charset charset = make_charset([](int byte) {
        // In CP437 the bytes 0x80 to 0x9F are printable, mostly accented letters, yet they give
        // way to a dot too, because a terminal could obey them as controls. Byte 0x82 shows as
        // ".", byte 0xE1 goes out as it is.
        if (is_control_code(byte) || is_c1_code(byte)) return std::string(".");
        return std::string(1, static_cast<char>(byte));
    });
    return charset;
}

terminal_charset converted_terminal(const std::function<std::optional<std::string>(std::string_view)>& convert)
{
    // Capturing by reference is enough, as make_charset is done with the lambda before it returns.
    return make_charset([&convert](int byte) {
        if (is_control_code(byte)) return std::string(".");
        if (byte < 0x80) return std::string(1, static_cast<char>(byte));
        // ASCII was settled above, so `convert` sees just the 128 upper characters, one at a time
        // and in UTF-8.
        std::optional<std::string> converted = convert(cp437_to_utf8(static_cast<unsigned char>(byte)));
        // A character the terminal's set lacks still takes up a place on the screen.
        if (!converted || converted->empty()) return std::string("?");
        // A character of the set that is one C1 byte could still be taken
        // for a control by the terminal.
        if (converted->size() == 1 && (is_c1_code(static_cast<unsigned char>((*converted)[0])) ||
                                       is_control_code(static_cast<unsigned char>((*converted)[0]))))
            return std::string(".");
        return *converted;
    });
}

}  // namespace platform
