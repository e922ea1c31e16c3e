// DOS upper-cases names and keys by ASCII only: a to z become A to Z and
// every other byte (CP437's accented letters among them) stays as it is,
// whatever the locale.  Header-only, so a program that links nothing else
// of the platform layer can use it too.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr unsigned char ascii_upper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline void make_ascii_upper(char* text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) text[i] = ascii_upper(text[i]);
}

inline void make_ascii_upper(std::string& text) { make_ascii_upper(text.data(), text.size()); }

constexpr bool same_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Whether `name` matches the DOS wildcard `pattern` ignoring ASCII case: *
// stands for any run of characters, ? for one.
constexpr bool matches_dos_pattern(std::string_view pattern, std::string_view name)
{
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || ascii_upper(pattern[p]) == ascii_upper(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Where the last component of a DOS name starts: behind its last
// separator, or behind a drive's colon.
constexpr std::size_t last_component_of(std::string_view dos_name)
{
    std::size_t last = dos_name.size();
    while (last > 0 && dos_name[last - 1] != '\\' && dos_name[last - 1] != '/' && !(last == 2 && dos_name[1] == ':'))
        --last;
    return last;
}

}  // namespace platform
