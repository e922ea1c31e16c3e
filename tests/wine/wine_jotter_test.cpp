// jotter under wine: with its input piped, and typed at on a terminal.
#include "gif_writer.h"
#include "scratch.h"
#include "terminal_session.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace test_support;
using namespace wine_suite;

namespace {

std::string gif_640x480() { return gif_writer().header("89a", 640, 480, 0xF7).image().trailer(); }

}  // namespace

// ---------------------------------------------------------------- jotter

// Drive letter of this test: J.
TEST(wine, jotter_with_piped_input_gives_the_same_bytes)
{
    const fixture pic = files({{"PIC.GIF", gif_640x480()}, {"pixnote.sdi", "the description stored before"}});
    check_rows({
        {"a description and CR", pic, {program::jotter, {"PIC.GIF"}, 0, "Sunset over the bay\r\r"}},
        {"CR LF line ends", pic, {program::jotter, {"PIC.GIF"}, 0, "  50% off %s %d  \r\n\r\n"}},
        {"past the maximum", pic, {program::jotter, {"PIC.GIF"}, 0, std::string(50, 'a') + "\r\n\r\n"}},
        {"Esc at the confirmation", pic, {program::jotter, {"PIC.GIF"}, 1, "Sunset\r\x1b"}},
        {"Ctrl-C in the line", pic, {program::jotter, {"PIC.GIF"}, 1, "Sun\x03set\r\r"}},
        {"input that ends in the line", pic, {program::jotter, {"PIC.GIF"}, 1, "Sunset"}},
        {"an empty line", pic, {program::jotter, {"PIC.GIF"}, 0, "\r\n\r\n"}},
        {"a name without .GIF", pic, {program::jotter, {"pic"}, 0, "Sunset\r\r"}},
        {"a lower-case file", files({{"pic.gif", gif_writer().header("89a", 320, 200, 0x83)}}),
         {program::jotter, {"pic"}, 0, "Hello\n\n"}},
        {"a drive and a directory with a dot", files({{"drive-j/old.dir/pic.gif", gif_640x480()}}),
         {program::jotter, {"J:\\OLD.DIR\\PIC.GIF"}, 0, "Hello\r\r"}, {{'J', "drive-j"}}},
        {"pixnote.sdi spelled in capitals", files({{"PIC.GIF", gif_640x480()}, {"PIXNOTE.SDI", "old"}}),
         {program::jotter, {"PIC"}, 0, "Sunset\r\r"}},
        {"a longer pixnote.sdi replaced whole by a shorter one",
         files({{"PIC.GIF", gif_640x480()}, {"pixnote.sdi", std::string(200, 'o')}}),
         {program::jotter, {"PIC"}, 0, "Short\r\r"}},
        {"a directory where pixnote.sdi goes", files({{"PIC.GIF", gif_640x480()}, {"pixnote.sdi/x", ""}}),
         {program::jotter, {"PIC"}, 1, "Sunset\r\r"}},
        {"a missing GIF", pic, {program::jotter, {"missing"}, 1, "Sunset\r\r"}},
        {"not a GIF name", pic, {program::jotter, {"PIC.JPG"}, 1, "Sunset\r\r"}},
        {"not a GIF file", files({{"JPEG.GIF", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11)}}),
         {program::jotter, {"JPEG.GIF"}, 1, "Sunset\r\r"}},
        {"no argument", pic, {program::jotter, {}, 0, "Sunset\r\r"}},
        {"the screen to a full disk", pic, {program::jotter, {"PIC"}, 1, "Sunset\r\r", "/dev/full"}},
    });
}

// ---------------------------------------------------------------- jotter at a terminal

namespace {

// The characters on a screen without the terminal's control sequences:
// wine's console draws each character on its own, between sequences that
// hide and show the cursor, and moves over blanks.
std::string visible(const std::string& screen)
{
    std::string text;
    for (std::size_t at = 0; at < screen.size(); ++at) {
        if (screen[at] != '\x1b') {
            text += screen[at];
            continue;
        }
        if (at + 1 < screen.size() && screen[at + 1] == '[') {
            at += 2;
            while (at < screen.size() && !(screen[at] >= 0x40 && screen[at] <= 0x7E)) ++at;
        } else {
            ++at;
        }
    }
    return text;
}

// Collects the screen until it shows `word` (or time is up); true if it did.
bool wait_for(terminal_session& session, const std::string& word, std::string& screen)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (visible(screen).find(word) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        screen += session.collect(100);
    return visible(screen).find(word) != std::string::npos;
}

// Keys sent, and what the screen shows once they have been taken.
struct keys_and_answer {
    std::string keys;
    std::string then_shows;         // a word without blanks; empty: no wait
    int pause_milliseconds = 0;     // before the keys, as a paste's second write comes
};

struct terminal_outcome {
    std::optional<int> status;
    std::string stored;
    bool modes_restored = false;
    std::string screen;
};

terminal_outcome type_at_jotter(const std::string& program, const std::vector<std::string>& arguments,
                                const std::string& board, const std::map<std::string, std::string>& environment,
                                const std::vector<keys_and_answer>& keys)
{
    terminal_outcome outcome;
    terminal_session jotter(program, arguments, board, environment);
    // The keys are read raw once the tag is on the screen; each key goes
    // only after the screen has answered the one before.
    EXPECT_TRUE(wait_for(jotter, "640x480x256", outcome.screen)) << escaped(outcome.screen);
    for (const keys_and_answer& k : keys) {
        if (k.pause_milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(k.pause_milliseconds));
        jotter.send(k.keys);
        if (!k.then_shows.empty()) {
            EXPECT_TRUE(wait_for(jotter, k.then_shows, outcome.screen)) << escaped(outcome.screen);
        }
    }
    outcome.status = jotter.wait_for_exit(15000);
    outcome.screen += jotter.collect();
    outcome.stored = read_file(board + "/pixnote.sdi");
    outcome.modes_restored = same_modes(jotter.initial_mode(), jotter.current_mode());
    return outcome;
}

}  // namespace

// jotter typed at, on a terminal.  The screens differ by design: wine's
// console paints the terminal in its own way.  What the operator's keys
// leave behind is compared: the exit status, pixnote.sdi and the
// terminal's modes.  Typed text is echoed only by the raw line input, so
// its echo shows that the keyboard is jotter's before Ctrl-C is sent.
namespace {

// "First line" and Enter, the rest of the paste in pieces 40 ms apart, then `key`.
std::vector<keys_and_answer> paste_in_pieces(const std::string& key)
{
    return {{"First line\r", ""},
            {"Second line\r", "", 40},
            {"Third line\r", "", 40},
            {"Fourth line\r", "Accept", 40},
            {key, ""}};
}

}  // namespace

TEST(wine, jotter_at_a_terminal_leaves_the_same_description)
{
    const std::string old = "the description stored before";
    struct row {
        const char* name;
        std::vector<keys_and_answer> keys;
        int status;
        std::string stored;
    };
    const row rows[] = {
        {"typed, Enter, Enter", {{"Sunset caf\xC3\xA9", "caf\xC3\xA9"}, {"\r", "Accept"}, {"\r", ""}}, 0,
         "Sunset caf\x82"},
        {"Ctrl-C in the line", {{"Sunset", "Sunset"}, {"\x03", ""}}, 1, old},
        {"Ctrl-C at the confirmation", {{"Sunset", "Sunset"}, {"\r", "Accept"}, {"\x03", ""}}, 1, old},
        // A paste that arrives in writes a few dozen milliseconds apart:
        // its later lines are thrown away, and only a key pressed once the
        // input has been quiet answers.  (wine's console on a terminal
        // keeps a lone Esc byte as the start of a sequence, so Ctrl-C is
        // the key that ends the run here.)
        {"a paste in pieces, then Ctrl-C", paste_in_pieces("\x03"), 1, old},
        {"a paste in pieces, then Enter", paste_in_pieces("\r"), 0, "First line"},
    };
    start_wine_services();
    const fixture pic = files({{"PIC.GIF", gif_640x480()}, {"pixnote.sdi", old}});
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir on_linux, under_wine;
        pic(on_linux.path());
        pic(under_wine.path());
        std::map<std::string, std::string> environment = {{"LC_ALL", "C.UTF-8"}};
        terminal_outcome linux_run = type_at_jotter(JOTTER_PROGRAM, {"PIC"}, on_linux.path(), environment, r.keys);
        environment.insert({{"WINEPREFIX", wine_prefix()}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}});
        terminal_outcome wine_run =
            type_at_jotter(WINE_PROGRAM, {JOTTER_EXE, "PIC"}, under_wine.path(), environment, r.keys);
        EXPECT_EQ(linux_run.status, r.status) << escaped(linux_run.screen);
        EXPECT_EQ(wine_run.status, linux_run.status) << escaped(wine_run.screen);
        EXPECT_EQ(escaped(linux_run.stored), escaped(r.stored));
        EXPECT_EQ(escaped(wine_run.stored), escaped(linux_run.stored));
        EXPECT_TRUE(linux_run.modes_restored);
        EXPECT_TRUE(wine_run.modes_restored);
    }
}
