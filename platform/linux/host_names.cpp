// DOS names are CP437; a Linux board's names and arguments are in the
// locale's character set (UTF-8 as a rule).  Names are matched and made in
// the host's set, and compared as DOS compares them: the letters CP437 and
// the host share, ignoring case.  A name stored as CP437 bytes, as copied
// from a DOS disk, is not valid UTF-8 and is taken as it is.
#include "platform/console.h"
#include "../internal.h"
#include "shared.h"
#include "terminal_locale.h"

#include <array>

namespace platform {

namespace {

bool host_is_utf8() { return the_terminal_locale().encoding == terminal_encoding::utf8; }

// ASCII is the same in CP437 and every host set: such a text (most names
// and arguments) needs no look at the locale, which costs a run's start
// the loading of its tables.
bool is_ascii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The upper-case partner of each CP437 letter that has one in CP437.
constexpr std::array<unsigned char, 256> make_fold()
{
    std::array<unsigned char, 256> fold{};
    for (int byte = 0; byte < 256; ++byte) fold[static_cast<std::size_t>(byte)] = static_cast<unsigned char>(byte);
    for (int byte = 'a'; byte <= 'z'; ++byte) fold[static_cast<std::size_t>(byte)] = static_cast<unsigned char>(byte - 32);
    constexpr unsigned char pairs[][2] = {{0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
                                          {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
    for (const auto& pair : pairs) fold[pair[0]] = pair[1];
    return fold;
}
constexpr std::array<unsigned char, 256> fold_table = make_fold();

constexpr std::array<unsigned char, 256> make_unfold()
{
    std::array<unsigned char, 256> unfold{};
    for (int byte = 0; byte < 256; ++byte) unfold[static_cast<std::size_t>(byte)] = static_cast<unsigned char>(byte);
    for (int byte = 0; byte < 256; ++byte)
        if (fold_table[static_cast<std::size_t>(byte)] != byte) unfold[fold_table[static_cast<std::size_t>(byte)]] = static_cast<unsigned char>(byte);
    return unfold;
}
constexpr std::array<unsigned char, 256> unfold_table = make_unfold();

// One UTF-8 character at `at`: its code point and length, or nothing.
bool decode_utf8(std::string_view text, std::size_t at, char32_t& code, std::size_t& length)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(at);
    if (first < 0x80) {
        code = first;
        length = 1;
        return true;
    }
    if (first >= 0xC2 && first <= 0xDF) length = 2, code = first & 0x1F;
    else if (first >= 0xE0 && first <= 0xEF) length = 3, code = first & 0x0F;
    else if (first >= 0xF0 && first <= 0xF4) length = 4, code = first & 0x07;
    else return false;
    if (at + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return false;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms and surrogates are no characters.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return false;
    return true;
}

}  // namespace

unsigned char dos_fold(unsigned char byte) { return fold_table[byte]; }

unsigned char dos_unfold(unsigned char byte) { return unfold_table[byte]; }

std::string host_to_cp437(std::string_view host)
{
    if (is_ascii(host) || !host_is_utf8()) return std::string(host);
    std::string out;
    out.reserve(host.size());
    for (std::size_t at = 0; at < host.size();) {
        char32_t code = 0;
        std::size_t length = 1;
        int byte = -1;
        if (decode_utf8(host, at, code, length)) byte = unicode_to_cp437(code);
        // A character CP437 lacks, or bytes that are no UTF-8, stay as
        // they are.
        if (byte < 0 || (length > 1 && byte < 0x80)) {
            out.append(host.substr(at, length));
        } else {
            out.push_back(static_cast<char>(byte));
        }
        at += length;
    }
    return out;
}

std::string cp437_to_host(std::string_view cp437)
{
    if (is_ascii(cp437) || !host_is_utf8()) return std::string(cp437);
    std::string out;
    out.reserve(cp437.size());
    for (char c : cp437) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out.push_back(c);
        else
            out.append(cp437_to_utf8(byte));
    }
    return out;
}

std::string dos_key(std::string_view host_name)
{
    std::string key = host_to_cp437(host_name);
    for (char& c : key) c = static_cast<char>(dos_fold(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace platform
