// jotter on a terminal, keys sent one at a time while it reads them raw,
// the screen's bytes compared as they arrive.
#include "gif_writer.h"
#include "scratch.h"
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>

using namespace test_support;
using test_support::terminal_session;

namespace {

// Cursor to the top left corner, then erase the whole screen.
const std::string clear = "\x1b[H\x1b[2J";
// The trailing blanks belong to the text. The tests collect up to this string's last byte to know
// that the question has been asked.
const std::string confirmation =
    "\r\n\r\n<enter> - Accept & store comment\r\n <esc>  - Abort & return to DOS      ";
const std::string old = "what pixnote.sdi held before";
// Bracketed paste, on while the keys are read.
const std::string paste_on = "\x1b[?2004h";
// Written when the keys are no longer wanted: once the confirmation is decided, and before the
// program stops.
const std::string paste_off = "\x1b[?2004l";

// `left` is what a 60-character line has after the tag and the blank behind it: "640x480x256" is
// 11 characters, so 60 - 12 gives 48. Callers pass it as a number, so a changed tag needs a
// changed count.
std::string screen_up_to_the_line(const std::string& box_top, int left, const std::string& tag)
{
    return clear + "\r\nJOTTER v2.0  Compiled Jan 20 1992\r\n\r\n                    PIC.GIF\r\n\r\n"
                   "  Continue description - " +
           std::to_string(left) + " more characters.\r\n\r\n" + box_top + "\r\n " + tag + " ";
}

// The entry line's top edge in CP437: a corner, 60 horizontal lines, a corner.
std::string cp437_box()
{
    // One byte is one character in CP437, so 62 bytes can be filled at once and the two ends
    // overwritten, which leaves 60 lines between the corners.
    std::string edge(62, '\xC4');
    edge.front() = '\xDA';
    edge.back() = '\xBF';
    return edge;
}

std::string utf8_box()
{
    // Each of these characters takes three bytes in UTF-8, so the edge is put together character
    // by character and cannot be filled bytewise as the CP437 one is.
    std::string edge = "\u250C";
    for (int i = 0; i < 60; ++i) edge += "\u2500";
    return edge + "\u2510";
}

// One run on a fresh terminal in a scratch directory holding PIC.GIF and
// an older pixnote.sdi.
struct terminal_run {
    // Declared before the session, so it is destroyed after it: the program's directory outlasts
    // the session that runs in it.
    scratch_dir dir;
    std::unique_ptr<terminal_session> session;

    // With the default "C" locale the bytes on the terminal are CP437 as they stand, which is why
    // most tests compare with cp437_box().
    terminal_run(std::uint16_t width, std::uint16_t height, std::uint8_t packed, const char* locale = "C")
        : terminal_run(width, height, packed, {{"LC_ALL", locale}})
    {
    }

    terminal_run(std::uint16_t width, std::uint16_t height, std::uint8_t packed,
                 const std::map<std::string, std::string>& environment, const session_options& options = {})
    {
        // Both files have to be in place before the session is made, because the program starts
        // with it and looks for PIC.GIF at once.
        write_file(dir / "PIC.GIF", gif_writer().header("89a", width, height, packed).image().trailer());
        write_file(dir / "pixnote.sdi", old);
        session = std::make_unique<terminal_session>(JOTTER_PROGRAM, std::vector<std::string>{"pic"},
                                                     dir.path(), environment, options);
    }

    // Sends the keys and gives back what the screen received for them.
    std::string press(const std::string& keys)
    {
        // The answer comes back escaped, so an expectation with control bytes goes through
        // escaped() too, while plain text such as "cd" can be compared as it is.
        session->send(keys);
        return escaped(session->collect());
    }

    // Sends the keys that end the line, and gives back the screen up to
    // the confirmation, which comes once the input has been quiet.
    std::string end_line(const std::string& keys)
    {
        // The confirmation is held back until the input has been quiet, so this waits for its
        // text. A collection that ended at the first pause could return before it appeared.
        session->send(keys);
        return escaped(session->collect_through(confirmation));
    }

    // The status is 0 after a store, 1 after Esc or Ctrl-C, and 128 plus the signal's number after
    // a signal that ends the run. The exit is awaited first, since the modes are only final once
    // the program has gone.
    void expect_ended(int status)
    {
        EXPECT_EQ(session->wait_for_exit(), std::optional<int>(status));
        EXPECT_TRUE(test_support::same_modes(session->current_mode(), session->initial_mode()))
            << "the terminal was not given back as it was";
    }

    // Reads the file anew on each call, so it can also be used in the middle of a run to show that
    // nothing has been stored yet.
    std::string stored() { return read_file(dir / "pixnote.sdi"); }
};

}  // namespace

TEST(jotter_terminal, screen_rows_then_typing_and_enter)
{
    // In the packed byte 0xF7 the top bit says there is a global colour table, and the low three
    // bits hold 7, so the table has 2 to the power 7 + 1 entries: the 256 of the tag.
    terminal_run run(640, 480, 0xF7);
    // Each test waits for raw mode before it sends keys. Until then the terminal driver would echo
    // and edit them itself, and turn Enter into a line feed.
    ASSERT_TRUE(run.session->wait_for_raw_mode());
    EXPECT_EQ(escaped(run.session->collect()),
              escaped(screen_up_to_the_line(cp437_box(), 48, "640x480x256") + paste_on));
    EXPECT_EQ(run.press("Sunset 100%"), escaped("Sunset 100%"));
    // Enter is echoed as a bare carriage return; the line feeds that follow belong to the
    // confirmation.
    EXPECT_EQ(run.end_line("\r"), escaped("\r" + confirmation));
    EXPECT_EQ(run.stored(), old) << "pixnote.sdi is opened only after Enter at the confirmation";
    EXPECT_EQ(run.press("\r"), escaped(paste_off));
    run.expect_ended(0);
    EXPECT_EQ(run.stored(), "Sunset 100%");
}

TEST(jotter_terminal, maximum_and_backspace)
{
    // The longest tag leaves the fewest characters: 44.
    terminal_run run(65535, 65535, 0xF7);
    ASSERT_TRUE(run.session->wait_for_raw_mode());
    EXPECT_EQ(escaped(run.session->collect()),
              escaped(screen_up_to_the_line(cp437_box(), 44, "65535x65535x256") + paste_on));
    EXPECT_EQ(run.press("\x7f"), "") << "Backspace on an empty line takes nothing of the tag";
    EXPECT_EQ(run.press(std::string(44, 'a')), std::string(44, 'a'));
    EXPECT_EQ(run.press("b"), escaped("\a")) << "one past the maximum is refused with a beep";
    // Backspace may arrive as 0x7F or as 0x08, and both must work. Each steps back, writes a blank
    // over the character and steps back again.
    EXPECT_EQ(run.press("\x7f"), escaped("\b \b"));
    EXPECT_EQ(run.press("\x08"), escaped("\b \b"));
    // Two of the 44 characters were taken back, so 42 remain and "cd" fills the line again. The
    // "e" after it is refused, and the stored text is 42 letters and "cd".
    EXPECT_EQ(run.press("cd"), "cd");
    EXPECT_EQ(run.press("e"), escaped("\a"));
    EXPECT_EQ(run.press("\x01\t"), escaped("\a\a")) << "control characters are refused";
    EXPECT_EQ(run.end_line("\r"), escaped("\r" + confirmation));
    EXPECT_EQ(run.press("\r"), escaped(paste_off));
    run.expect_ended(0);
    EXPECT_EQ(run.stored(), std::string(42, 'a') + "cd");
}

// 0x77 is 0xF7 with the top bit cleared. The low bits still hold 7, so a tag worked out from them
// alone would read 16x16x256, two characters longer, and leave 50 instead of 52.
TEST(jotter_terminal, a_gif_without_a_global_colour_table_shows_and_counts_pixnotes_tag)
{
    // The size field says 256 colours, but there is no table: pixnote -v
    // writes 16x16x2, which notepost posts, so that is the tag shown and
    // the budget is 60 - 8.
    terminal_run run(16, 16, 0x77);
    ASSERT_TRUE(run.session->wait_for_raw_mode());
    EXPECT_EQ(escaped(run.session->collect()), escaped(screen_up_to_the_line(cp437_box(), 52, "16x16x2") + paste_on));
    EXPECT_EQ(run.press(std::string(52, 'a')), std::string(52, 'a'));
    EXPECT_EQ(run.press("b"), escaped("\a")) << "one past the tag's budget is refused";
    EXPECT_EQ(run.end_line("\r"), escaped("\r" + confirmation));
    EXPECT_EQ(run.press("\r"), escaped(paste_off));
    run.expect_ended(0);
    EXPECT_EQ(run.stored(), std::string(52, 'a'));
}

TEST(jotter_terminal, other_keys_are_not_esc)
{
    terminal_run run(640, 480, 0xF7);
    ASSERT_TRUE(run.session->wait_for_raw_mode());
    // The first screen is taken off here so that the next press returns only the answer to its own
    // keys.
    run.session->collect();
    EXPECT_EQ(run.press("ab\x1b[Dc"), "abc") << "an arrow key in the line is no character";
    EXPECT_EQ(run.end_line("\r"), escaped("\r" + confirmation));
    struct row {
        const char* what;
        std::string keys;
    };
    // The first six rows begin with the Esc byte itself, so a program that judged by the first
    // byte would take them for an abort. All rows go to the same waiting confirmation, which must
    // survive every one of them.
    const row rows[] = {
        {"arrow up", "\x1b[A"},
        {"F1, single shift", "\x1bOP"},
        {"F5", "\x1b[15~"},
        {"shift arrow", "\x1b[1;2C"},
        {"Linux console F1", "\x1b[[A"},
        {"Alt-x", "\x1bx"},
        {"a letter", "y"},
        {"LF is not Enter on a terminal", "\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(run.press(r.keys), "");
        // A wait of zero only asks whether the program has ended; no status means it is still
        // waiting for a key.
        EXPECT_EQ(run.session->wait_for_exit(0), std::nullopt) << "the key decided the confirmation";
    }
    // A lone Esc decides without waiting for another key.
    run.session->send("\x1b");
    run.expect_ended(1);
    // What the program wrote before it ended can still be read after its exit.
    EXPECT_EQ(escaped(run.session->collect()), escaped(paste_off));
    EXPECT_EQ(run.stored(), old);
}

TEST(jotter_terminal, ctrl_c_ends_with_the_terminal_restored)
{
    struct row {
        const char* what;
        std::string before;
    };
    const row rows[] = {
        {"in the line", "Sun"},
        {"at the confirmation", "Sun\r"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Ctrl-C ends the program, so each row needs a run of its own.
        terminal_run run(640, 480, 0xF7);
        ASSERT_TRUE(run.session->wait_for_raw_mode());
        run.session->collect();
        run.press(r.before);
        run.session->send("\x03");
        // Ctrl-C counts as an abort with the same status as Esc, not as a death by signal, which
        // would give 128 + SIGINT, 130.
        run.expect_ended(1);
        EXPECT_EQ(run.stored(), old);
    }
}

TEST(jotter_terminal, killed_while_raw_gives_the_terminal_back)
{
    terminal_run run(640, 480, 0xF7);
    ASSERT_TRUE(run.session->wait_for_raw_mode());
    run.session->collect();
    run.press("Sun");
    // The kernel does not reset a terminal's modes when a process dies, so the program itself has
    // to put them back before it ends with 128 + 15, 143.
    run.session->signal(SIGTERM);
    run.expect_ended(128 + SIGTERM);
    EXPECT_EQ(run.stored(), old);
}

TEST(jotter_terminal, utf8_terminal_shows_and_takes_cp437)
{
    terminal_run run(65535, 65535, 0xF7, "C.UTF-8");
    ASSERT_TRUE(run.session->wait_for_raw_mode());
    EXPECT_EQ(escaped(run.session->collect()),
              escaped(screen_up_to_the_line(utf8_box(), 44, "65535x65535x256") + paste_on));
    // The maximum counts characters, not bytes: these 42 and two accented letters of two bytes
    // each fill the 44 places with 46 bytes.
    EXPECT_EQ(run.press(std::string(42, 'a')), std::string(42, 'a'));
    EXPECT_EQ(run.press("\u00e9"), escaped("\u00e9")) << "one character, echoed as typed";
    EXPECT_EQ(run.press("\u20ac"), escaped("\a")) << "CP437 has no euro sign";
    EXPECT_EQ(run.press("\u00fc"), escaped("\u00fc")) << "the 44th character";
    // CP437 does have the pound sign, so this refusal comes from the full line alone. Once
    // Backspace has freed a place, the same character is accepted below.
    EXPECT_EQ(run.press("\u00a3"), escaped("\a")) << "past the maximum";
    EXPECT_EQ(run.press("\x7f"), escaped("\b \b")) << "Backspace takes the whole character";
    EXPECT_EQ(run.end_line("\u00a3\r"), escaped("\u00a3\r" + confirmation));
    EXPECT_EQ(run.press("\r"), escaped(paste_off));
    run.expect_ended(0);
    // Each accepted character is stored as one CP437 byte, so the two-byte é and £ become 0x82 and
    // 0x9C.
    EXPECT_EQ(run.stored(), std::string(42, 'a') + "\x82\x9C");
}

TEST(jotter_terminal, typed_characters_in_each_locales_character_set)
{
    std::optional<made_locale> latin1 = iso_8859_1_locale();
    struct row {
        const char* what;
        std::map<std::string, std::string> environment;
        std::string box_top;   // the CP437 box as the terminal's set shows it
        std::string typed;     // "café £" as the terminal sends it
        std::string refused;   // a character of the terminal's set CP437 lacks
    };
    std::vector<row> rows = {
        {"UTF-8", {{"LC_ALL", "C.UTF-8"}}, utf8_box(), "caf\u00e9 \u00a3", "\u00a4"},
        // The bytes are CP437 as they come, as on DOS: nothing is refused.
        {"C", {{"LC_ALL", "C"}}, cp437_box(), "caf\xe9 \xa3", ""},
    };
    // This row needs a locale that has to be made first. Without it the other two rows still run,
    // but the test as a whole fails instead of passing with less covered.
    if (latin1) {
        // ISO-8859-1 has no box drawing.
        rows.push_back({"ISO-8859-1", {{"LC_ALL", latin1->name}, {"LOCPATH", latin1->locpath}},
                        std::string(62, '?'), "caf\xe9 \xa3", "\xa4"});
    } else {
        ADD_FAILURE() << "no ISO-8859-1 locale could be made: install localedef and Debian's locales";
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        terminal_run run(640, 480, 0xF7, r.environment);
        ASSERT_TRUE(run.session->wait_for_raw_mode());
        EXPECT_EQ(escaped(run.session->collect()),
                  escaped(screen_up_to_the_line(r.box_top, 48, "640x480x256") + paste_on));
        EXPECT_EQ(run.press(r.typed), escaped(r.typed)) << "echoed as the terminal shows it";
        // A refused character leaves the line as it was, so the stored text below holds only what
        // was typed before it. The C row has nothing to refuse and skips this.
        if (!r.refused.empty()) {
            EXPECT_EQ(run.press(r.refused), escaped("\a"));
        }
        EXPECT_EQ(run.end_line("\r"), escaped("\r" + confirmation));
        EXPECT_EQ(run.press("\r"), escaped(paste_off));
        run.expect_ended(0);
        // The stored bytes are CP437: é is 0x82, £ is 0x9C; in the C locale
        // the bytes typed are CP437 already.
        EXPECT_EQ(escaped(run.stored()), escaped(r.what == std::string("C") ? "caf\xe9 \xa3" : "caf\x82 \x9c"));
    }
}

TEST(jotter_terminal, stopped_and_continued_gets_its_terminal_and_screen_back)
{
    const std::string screen = screen_up_to_the_line(cp437_box(), 48, "640x480x256");
    struct row {
        const char* what;
        bool typed;   // Ctrl-Z typed, or SIGTSTP sent as the shell's job control does
    };
    for (const row& r : {row{"SIGTSTP", false}, row{"Ctrl-Z typed", true}}) {
        SCOPED_TRACE(r.what);
        session_options job;
        job.job_control = true;
        terminal_run run(640, 480, 0xF7, {{"LC_ALL", "C"}}, job);
        // An ASSERT inside this lambda returns from the lambda only. After a failure the test
        // records it and carries on with the lines behind the call.
        auto stop_and_continue = [&] {
            if (r.typed) {
                run.session->send("\x1a");
            } else {
                run.session->signal(SIGTSTP);
            }
            // The stop has to be complete before the modes are read; earlier, the terminal might
            // still be raw.
            ASSERT_TRUE(run.session->wait_for_stopped());
            EXPECT_TRUE(same_modes(run.session->current_mode(), run.session->initial_mode()))
                << "the terminal is not the shell's while stopped";
            run.session->signal(SIGCONT);
            // First the process must be running again, then raw again: keys sent before that would
            // be handled by the terminal driver.
            ASSERT_TRUE(run.session->wait_for_stopped(false));
            ASSERT_TRUE(run.session->wait_for_raw_mode());
        };
        ASSERT_TRUE(run.session->wait_for_raw_mode());
        EXPECT_EQ(escaped(run.session->collect()), escaped(screen + paste_on));

        // Bracketed paste is off while the program is stopped.
        EXPECT_EQ(run.press("Sun"), "Sun");
        stop_and_continue();
        // The order tells the story: paste_off was written before the stop, paste_on after
        // SIGCONT, then the whole screen with the text typed so far.
        EXPECT_EQ(escaped(run.session->collect()), escaped(paste_off + paste_on + screen + "Sun"))
            << "the screen drawn again";
        EXPECT_EQ(run.press("set"), "set") << "each key echoed once";
        EXPECT_EQ(run.end_line("\r"), escaped("\r" + confirmation)) << "Enter ends the line";

        // The second stop comes at the confirmation, so the redrawn screen must hold the finished
        // line and the question, and the program must still be waiting for the answer.
        stop_and_continue();
        EXPECT_EQ(escaped(run.session->collect()),
                  escaped(paste_off + paste_on + screen + "Sunset\r" + confirmation));
        EXPECT_EQ(run.press("\r"), escaped(paste_off));
        run.expect_ended(0);
        EXPECT_EQ(run.stored(), "Sunset");
    }
}

TEST(jotter_terminal, a_stop_the_system_ignores_leaves_raw_mode_on)
{
    // Leading its own session, the program has no shell to stop it for.
    terminal_run run(640, 480, 0xF7);
    ASSERT_TRUE(run.session->wait_for_raw_mode());
    run.session->collect();
    EXPECT_EQ(run.press("Sun"), "Sun");
    run.session->signal(SIGTSTP);
    ::usleep(100000);
    // Raw mode was on before the signal too, so without the pause above this could succeed before
    // the program had dealt with it.
    ASSERT_TRUE(run.session->wait_for_raw_mode());
    // No screen is drawn between the two sequences: the program never stopped, so nothing else can
    // have written over it.
    EXPECT_EQ(run.press("set"), escaped(paste_off + paste_on + "set")) << "the terminal given back and taken again";
    EXPECT_EQ(run.end_line("\r"), escaped("\r" + confirmation));
    EXPECT_EQ(run.press("\r"), escaped(paste_off));
    run.expect_ended(0);
    EXPECT_EQ(run.stored(), "Sunset");
}

TEST(jotter_terminal, a_pasted_second_line_does_not_answer_the_confirmation)
{
    terminal_run run(640, 480, 0xF7);
    ASSERT_TRUE(run.session->wait_for_raw_mode());
    run.session->collect();
    // "second" is neither shown nor kept. Had its line end been read as the answer, the store
    // would have been made without anyone seeing the question.
    EXPECT_EQ(run.end_line("first\rsecond\r"), escaped("first\r" + confirmation));
    EXPECT_EQ(run.session->wait_for_exit(0), std::nullopt) << "the paste answered the confirmation";
    EXPECT_EQ(run.stored(), old);
    EXPECT_EQ(run.press("\r"), escaped(paste_off));
    run.expect_ended(0);
    EXPECT_EQ(run.stored(), "first");
}

TEST(jotter_terminal, keys_typed_before_the_screen_go_into_the_line)
{
    // Only the confirmation drops typeahead; the line takes it, as the DOS
    // keyboard buffer gave it.
    session_options ahead;
    // There is no line end in the typeahead, so the line stays open until the Enter sent below.
    ahead.typeahead = "Sun";
    terminal_run run(640, 480, 0xF7, {{"LC_ALL", "C"}}, ahead);
    ASSERT_TRUE(run.session->wait_for_raw_mode());
    run.session->collect();
    EXPECT_EQ(run.end_line("\r"), escaped("\r" + confirmation));
    EXPECT_EQ(run.press("\r"), escaped(paste_off));
    run.expect_ended(0);
    EXPECT_EQ(run.stored(), "Sun");
}

namespace {

// The steady clock does not jump when the system time is set. Part milliseconds are cut off, so
// 140.9 counts as 140.
long milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

TEST(jotter_terminal, the_rest_of_a_paste_is_thrown_away_until_the_input_is_quiet)
{
    // A paste as terminals and SSH deliver it: in two writes a few
    // milliseconds apart, or in one too large for the terminal's buffer.
    std::string large = "First line\r";
    while (large.size() < 14000) large += "more pasted text, and a line end\r";
    struct row {
        const char* what;
        std::string first;
        int gap_milliseconds;
        std::string second;
    };
    // The large paste starts with 11 bytes and grows by 33 at a time, so it ends at 14,003. Every
    // piece ends in a carriage return, and any one of them would store the line if it reached the
    // confirmation.
    const row rows[] = {
        {"two writes 1 ms apart", "First line\r", 1, "Second line\r"},
        {"two writes 20 ms apart", "First line\r", 20, "Second line\r"},
        {"two writes 60 ms apart", "First line\r", 60, "Second line\r"},
        {"one write of 14,000 bytes", large, 0, ""},
    };
    struct ending {
        const char* what;
        std::string key;
        int status;
        std::string stored;
    };
    // Each paste is tried with both answers: Esc shows that the decision was still open, Enter
    // that only the first line was kept.
    const ending endings[] = {{"Esc", "\x1b", 1, old}, {"Enter", "\r", 0, "First line"}};
    for (const row& r : rows) {
        for (const ending& e : endings) {
            SCOPED_TRACE(std::string(r.what) + ", then " + e.what);
            terminal_run run(640, 480, 0xF7);
            ASSERT_TRUE(run.session->wait_for_raw_mode());
            run.session->collect();
            run.session->send(r.first);
            if (r.gap_milliseconds > 0) {
                ::usleep(static_cast<useconds_t>(r.gap_milliseconds) * 1000);
                run.session->send(r.second);
            }
            // The clock starts after the last write, because the quiet time has to begin anew with
            // each arrival. If it ran from the first write, the row with the 60 ms gap would get
            // its confirmation about 60 ms too early.
            auto pasted = std::chrono::steady_clock::now();
            EXPECT_EQ(escaped(run.session->collect_through(confirmation)), escaped("First line\r" + confirmation))
                << "the line takes its first line, and nothing of the rest shows";
            EXPECT_GE(milliseconds_since(pasted), 140) << "the confirmation came before the input was quiet";
            EXPECT_EQ(run.session->wait_for_exit(0), std::nullopt) << "the paste answered the confirmation";
            EXPECT_EQ(run.stored(), old);
            run.session->send(e.key);
            run.expect_ended(e.status);
            EXPECT_EQ(run.stored(), e.stored);
        }
    }
}

TEST(jotter_terminal, a_line_end_in_a_bracketed_paste_is_never_enter)
{
    // With bracketed paste on, a terminal puts these two sequences around pasted text, which is
    // how the program can tell it from typed keys.
    const std::string start = "\x1b[200~";
    const std::string end = "\x1b[201~";
    terminal_run run(640, 480, 0xF7);
    ASSERT_TRUE(run.session->wait_for_raw_mode());
    EXPECT_EQ(escaped(run.session->collect()),
              escaped(screen_up_to_the_line(cp437_box(), 48, "640x480x256") + paste_on))
        << "bracketed paste is on while the keys are read";

    // In the line: the pasted text as typed, its line end refused as a
    // control character is, its markers nowhere.
    EXPECT_EQ(run.press(start + "First\rSecond" + end), escaped("First\aSecond"));
    EXPECT_EQ(run.end_line("\r"), escaped("\r" + confirmation));

    // At the confirmation: pasted line ends, Esc and an arrow decide nothing,
    // also when the paste's end comes later than the quiet time.
    EXPECT_EQ(run.press(start + "\r\n\x1b\x1b[A"), "");
    ::usleep(300000);
    // The paste is still open after the silence, so the carriage return in front of its end marker
    // belongs to it as well. Only the next Enter, outside the markers, decides.
    EXPECT_EQ(run.press("\r" + end), "");
    EXPECT_EQ(run.session->wait_for_exit(0), std::nullopt) << "the paste decided the confirmation";
    EXPECT_EQ(run.press("\r"), escaped(paste_off));
    run.expect_ended(0);
    EXPECT_EQ(run.stored(), "FirstSecond");
}

TEST(jotter_terminal, a_paste_that_goes_on_past_enter_is_awaited_to_its_end)
{
    const std::string start = "\x1b[200~";
    const std::string end = "\x1b[201~";
    terminal_run run(640, 480, 0xF7);
    ASSERT_TRUE(run.session->wait_for_raw_mode());
    run.session->collect();
    // The Enter after "Sunset" was typed and ends the line. The one after "y" lies inside the
    // paste and must not answer the question that follows.
    run.session->send("Sunset\r" + start + "y\r");
    // An empty press sends no key and only collects what has appeared.
    EXPECT_EQ(run.press(""), escaped("Sunset\r")) << "no question while the paste goes on";
    ::usleep(300000);
    run.session->send("\r" + end);
    auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(escaped(run.session->collect_through(confirmation)), escaped(confirmation));
    // The quiet time runs from the end of the paste. The pause before it does not count, although
    // it was longer.
    EXPECT_GE(milliseconds_since(ended), 140);
    EXPECT_EQ(run.press("\r"), escaped(paste_off));
    run.expect_ended(0);
    EXPECT_EQ(run.stored(), "Sunset");
}

TEST(jotter_terminal, ctrl_z_inside_a_script_stops_the_script_and_fg_resumes_it)
{
    // The operator's interactive shell runs the upload script, which runs
    // jotter: Ctrl-Z must give that shell its prompt back.
    scratch_dir dir;
    write_file(dir / "PIC.GIF", gif_writer().header("89a", 640, 480, 0xF7).image().trailer());
    const std::string prompt = "kit-prompt$ ";
    // The start-up files are skipped so that nothing changes the prompt the test waits for, and
    // the history goes to /dev/null.
    terminal_session shell("/bin/bash", {"--norc", "--noprofile", "-i"}, dir.path(),
                           {{"LC_ALL", "C"}, {"PS1", prompt}, {"HISTFILE", "/dev/null"}});
    ASSERT_NE(shell.collect_through(prompt).find(prompt), std::string::npos);
    const std::string screen = screen_up_to_the_line(cp437_box(), 48, "640x480x256");
    // The single quotes leave $? to the inner sh, which puts jotter's status there. The shell's
    // echo of this command shows "$?" and not a number, so the later search for "jotter ended with
    // 0" cannot match the echo.
    shell.send(std::string("sh -c '") + JOTTER_PROGRAM + " pic; echo jotter ended with $?'\r");
    std::string shown = shell.collect_through(screen + paste_on);
    // The output also holds the echoed command line, so it is searched for the screen instead of
    // compared with it.
    ASSERT_NE(shown.find(screen + paste_on), std::string::npos) << escaped(shown);
    shell.send("Sun");
    // The echo is awaited before Ctrl-Z, so that the three letters are certain to be in the line
    // that is drawn again later.
    EXPECT_EQ(escaped(shell.collect_through("Sun")), "Sun");

    shell.send("\x1a");
    shown = shell.collect_through(prompt);
    EXPECT_NE(shown.find(paste_off), std::string::npos) << escaped(shown);
    EXPECT_NE(shown.find("Stopped"), std::string::npos) << "the script is stopped with jotter: " << escaped(shown);
    EXPECT_NE(shown.find(prompt), std::string::npos) << "the shell has its prompt back: " << escaped(shown);

    shell.send("fg\r");
    shown = shell.collect_through(screen + "Sun");
    EXPECT_NE(shown.find(paste_on + screen + "Sun"), std::string::npos) << "the screen drawn again: " << escaped(shown);
    shell.send("set\r");
    EXPECT_EQ(escaped(shell.collect_through(confirmation)), escaped("set\r" + confirmation));
    shell.send("\r");
    // sh reaches its echo only when jotter has ended, so this text shows that the script went on
    // after the stop and saw status 0.
    shown = shell.collect_through("jotter ended with 0");
    EXPECT_NE(shown.find("jotter ended with 0"), std::string::npos) << escaped(shown);
    EXPECT_EQ(read_file(dir / "pixnote.sdi"), "Sunset");
    shell.send("exit\r");
    // A bare exit passes on the status of the last command, here the resumed script's 0. With a
    // job still stopped, bash would warn and stay.
    EXPECT_EQ(shell.wait_for_exit(), std::optional<int>(0));
}
