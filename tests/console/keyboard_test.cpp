// The keyboard's rules where the operator's terminal is not the machine's
// own screen: every way a program ends gives the terminal back; a paste's
// markers and an escape sequence arrive in pieces over a slow link; a
// terminal that takes no escape sequences is sent none; a paste of a
// megabyte rings once; and text fed through a pipe is stored as the same
// text typed would be.
#include "database_builder.h"
#include "gif_writer.h"
#include "run.h"
#include "scratch.h"
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace test_support;
namespace db = database_builder;

namespace {

constexpr int record_size = 180;
const std::string database = db::allfiles(record_size, {{"PIC.GIF", "Uploaded today"}});
const std::string erased = db::with_field(database, record_size, 0, std::string(61, '\0'));
const std::string old = "what pixnote.sdi held before";

const std::string jotter_confirmation =
    "\r\n\r\n<enter> - Accept & store comment\r\n <esc>  - Abort & return to DOS      ";
const std::string noteclr_question = "\r\nPIC.GIF: Uploaded today\r\n\r\nErase Description (y/n)?";
const std::string paste_on = "\x1b[?2004h";
const std::string paste_off = "\x1b[?2004l";
const std::string paste_start = "\x1b[200~";
const std::string paste_end = "\x1b[201~";

// A scratch board that both programs can be run on: PIC.GIF (640x480x256,
// 48 characters left) with an older pixnote.sdi beside it, and the file
// database with PIC.GIF's record.
struct board {
    scratch_dir dir;
    std::string database_path = db::make_board(dir.path(), "FILES\\", "FILES", database);

    board()
    {
        write_file(dir / "PIC.GIF", gif_writer().header("89a", 640, 480, 0xF7).image().trailer());
        write_file(dir / "pixnote.sdi", old);
    }
    std::string stored() { return read_file(dir / "pixnote.sdi"); }
    bool was_erased() { return read_file(database_path) == erased; }
};

std::string quoted(const std::string& word) { return "'" + word + "'"; }

// The prompts a program waits at, and the keys that bring it there on a
// fresh terminal; `shown` is what the screen ends with once it waits.
struct prompt {
    const char* what;
    std::string program;
    std::vector<std::string> arguments;
    std::string keys;
    std::string shown;
};

const prompt jotter_line{"jotter's line", JOTTER_PROGRAM, {"pic"}, "", "640x480x256 " + paste_on};
const prompt jotter_confirmation_prompt{"jotter's confirmation", JOTTER_PROGRAM, {"pic"}, "Sun\r",
                                        jotter_confirmation};
const prompt noteclr_answer{"noteclr's question", NOTECLR_PROGRAM, {"pic.gif"}, "", noteclr_question};

// Starts the program on a terminal and brings it to its prompt.
std::unique_ptr<terminal_session> at_prompt(const prompt& p, board& b,
                                            std::map<std::string, std::string> environment = {{"LC_ALL", "C"}})
{
    auto session = std::make_unique<terminal_session>(p.program, p.arguments, b.dir.path(), environment);
    EXPECT_TRUE(session->wait_for_raw_mode());
    std::string screen = session->collect_through(p.program == JOTTER_PROGRAM ? "640x480x256 " : noteclr_question);
    if (!p.keys.empty()) {
        session->send(p.keys);
        screen = session->collect_through(p.shown);
    }
    EXPECT_NE(screen.find(p.shown), std::string::npos) << escaped(screen);
    return session;
}

long milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

TEST(keyboard, a_signal_at_each_prompt_gives_the_terminal_back)
{
    struct row {
        const prompt& at;
        int signal_number;
    };
    const row rows[] = {
        {jotter_line, SIGALRM},     {jotter_line, SIGXCPU},     {jotter_confirmation_prompt, SIGALRM},
        {jotter_confirmation_prompt, SIGXCPU}, {noteclr_answer, SIGALRM}, {noteclr_answer, SIGXCPU},
        {jotter_line, SIGUSR1},     {noteclr_answer, SIGPWR},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.at.what) + ", " + ::sigabbrev_np(r.signal_number));
        board b;
        std::unique_ptr<terminal_session> session = at_prompt(r.at, b);
        session->signal(r.signal_number);
        EXPECT_EQ(session->wait_for_exit(), std::optional<int>(128 + r.signal_number));
        EXPECT_EQ(escaped(session->collect(50)), escaped(paste_off)) << "bracketed paste is switched off";
        EXPECT_TRUE(same_modes(session->current_mode(), session->initial_mode()))
            << "the terminal was not given back as it was";
        EXPECT_EQ(b.stored(), old);
        EXPECT_FALSE(b.was_erased());
    }
}

TEST(keyboard, a_closed_pipe_at_the_prompt_gives_the_terminal_back)
{
    // The shell runs the program with its output piped into head, which
    // leaves after one byte: the program's next write ends it with SIGPIPE
    // while it reads the keys raw.  Its status comes on standard error.
    struct row {
        const char* shell;
        const prompt& at;
        std::string key;   // what makes it write: an echo, or nothing (the question comes)
    };
    const row rows[] = {
        {"/bin/sh", jotter_line, "S"},
        {"/bin/bash", jotter_line, "S"},
        {"/bin/sh", noteclr_answer, ""},
        {"/bin/bash", noteclr_answer, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.at.what) + " under " + r.shell);
        board b;
        std::string command = "{ " + quoted(r.at.program);
        // Built by appending: GCC 12 at -O3 warns falsely about " " + string.
        for (const std::string& argument : r.at.arguments) {
            command += ' ';
            command += quoted(argument);
        }
        command += "; echo \"status $?\" >&2; } | head -c 1 >/dev/null";
        terminal_session session(r.shell, {"-c", command}, b.dir.path(), {{"LC_ALL", "C"}});
        ASSERT_TRUE(session.wait_for_raw_mode());
        std::string screen;
        for (int tries = 0; tries < 10 && !session.wait_for_exit(300); ++tries) {
            if (!r.key.empty()) session.send(r.key);
            screen += session.collect(50);
        }
        EXPECT_EQ(session.wait_for_exit(), std::optional<int>(0));
        screen += session.collect(50);
        EXPECT_NE(screen.find("status 141"), std::string::npos) << escaped(screen);
        EXPECT_TRUE(same_modes(session.current_mode(), session.initial_mode()))
            << "the terminal was not given back as it was";
        EXPECT_EQ(b.stored(), old);
        EXPECT_FALSE(b.was_erased());
    }
}

TEST(keyboard, jotter_takes_no_keys_for_a_screen_nobody_sees)
{
    // Standard output a pipe nobody reads, and SIGPIPE ignored, as a
    // careless script leaves it: jotter says so at once and takes no key.
    board b;
    const std::string command = "trap '' PIPE; { sleep 0.3; " + quoted(JOTTER_PROGRAM) +
                                " pic; echo \"status $?\" >&2; } | true";
    terminal_session session("/bin/sh", {"-c", command}, b.dir.path(), {{"LC_ALL", "C"}});
    std::string screen = session.collect_through("status ");
    EXPECT_EQ(session.wait_for_exit(), std::optional<int>(0));
    // The shell's own line end is the terminal's, untranslated here.
    EXPECT_EQ(escaped(screen + session.collect(50)),
              escaped("\r\njotter: cannot write to standard output.\r\nstatus 1\n"));
    EXPECT_EQ(b.stored(), old);
}

namespace {

// A paste's markers as a slow link delivers them: each cut at `at`, the
// second piece `gap_milliseconds` after the first.
struct split {
    int gap_milliseconds;
    std::size_t at;
};

const split splits[] = {{30, 1}, {60, 5}, {400, 2}, {400, 3}};

void send_split(terminal_session& session, const std::string& marker, const split& s)
{
    session.send(marker.substr(0, s.at));
    ::usleep(static_cast<useconds_t>(s.gap_milliseconds) * 1000);
    session.send(marker.substr(s.at));
}

std::string split_name(const split& s)
{
    return "cut after " + std::to_string(s.at) + " bytes, " + std::to_string(s.gap_milliseconds) + " ms apart";
}

}  // namespace

TEST(keyboard, split_paste_markers_at_jotters_line)
{
    for (const split& s : splits) {
        SCOPED_TRACE(split_name(s));
        board b;
        std::unique_ptr<terminal_session> session = at_prompt(jotter_line, b);
        send_split(*session, paste_start, s);
        session->send("abc\rdef");
        send_split(*session, paste_end, s);
        EXPECT_EQ(escaped(session->collect()), escaped("abc\adef")) << "the pasted text, its line end refused";
        session->send("\r");
        EXPECT_EQ(escaped(session->collect_through(jotter_confirmation)), escaped("\r" + jotter_confirmation))
            << "Enter after the paste ends the line";
        session->send("\r");
        EXPECT_EQ(session->wait_for_exit(), std::optional<int>(0));
        EXPECT_EQ(b.stored(), "abcdef");
    }
}

TEST(keyboard, split_paste_markers_at_each_question)
{
    struct question {
        const prompt& at;
        std::string pasted;
        std::string answer;   // typed after the paste
        std::string echo;     // of the paste and the answer
        int status;
    };
    const question questions[] = {
        {jotter_confirmation_prompt, "\r\x1b", "\r", paste_off, 0},
        {noteclr_answer, "y\r", "\x7fn\r", "y\a\b \bn\r\n" + paste_off, 0},
    };
    for (const question& q : questions) {
        for (const split& s : splits) {
            SCOPED_TRACE(std::string(q.at.what) + ", " + split_name(s));
            board b;
            std::unique_ptr<terminal_session> session = at_prompt(q.at, b);
            send_split(*session, paste_start, s);
            session->send(q.pasted);
            send_split(*session, paste_end, s);
            std::string screen = session->collect();
            EXPECT_EQ(session->wait_for_exit(0), std::nullopt) << "the paste answered: " << escaped(screen);
            session->send(q.answer);
            EXPECT_EQ(session->wait_for_exit(), std::optional<int>(q.status));
            EXPECT_EQ(escaped(screen + session->collect(50)), escaped(q.echo));
            EXPECT_EQ(b.stored(), q.at.program == JOTTER_PROGRAM ? "Sun" : old);
            EXPECT_FALSE(b.was_erased());
        }
    }
}

TEST(keyboard, an_arrow_key_split_by_a_slow_link_is_no_esc)
{
    board b;
    std::unique_ptr<terminal_session> session = at_prompt(jotter_confirmation_prompt, b);
    send_split(*session, "\x1b[A", {400, 1});
    EXPECT_EQ(session->wait_for_exit(300), std::nullopt) << "the arrow key was taken for Esc";
    session->send("\x1b");
    EXPECT_EQ(session->wait_for_exit(), std::optional<int>(1)) << "a lone Esc is Esc";
    EXPECT_EQ(b.stored(), old);
}

TEST(keyboard, a_paste_without_its_end_marker_ends_when_the_input_is_quiet)
{
    // In the line: the text is taken as typed, and once the paste has gone
    // quiet Enter is Enter again.
    {
        board b;
        std::unique_ptr<terminal_session> session = at_prompt(jotter_line, b);
        session->send(paste_start + "abc\rdef");
        EXPECT_EQ(escaped(session->collect(1500)), escaped("abc\adef"));
        session->send("\r");
        EXPECT_EQ(escaped(session->collect_through(jotter_confirmation)), escaped("\r" + jotter_confirmation));
        session->send("\r");
        EXPECT_EQ(session->wait_for_exit(), std::optional<int>(0));
        EXPECT_EQ(b.stored(), "abcdef");
    }
    // Before noteclr's question: the paste is thrown away, the question
    // comes once it has gone quiet, and only a key typed after it answers.
    {
        board b;
        session_options ahead;
        ahead.typeahead = paste_start + "y\r";
        terminal_session session(NOTECLR_PROGRAM, {"pic.gif"}, b.dir.path(), {{"LC_ALL", "C"}}, ahead);
        std::string screen = session.collect_through(noteclr_question);
        EXPECT_NE(screen.find(noteclr_question), std::string::npos) << escaped(screen);
        EXPECT_EQ(session.wait_for_exit(0), std::nullopt) << "the paste answered";
        session.send("n\r");
        EXPECT_EQ(session.wait_for_exit(), std::optional<int>(0));
        EXPECT_FALSE(b.was_erased());
    }
}

TEST(keyboard, a_terminal_without_escape_sequences_is_sent_none)
{
    const std::string screen = "\r\n\r\nJOTTER v2.0  Compiled Jan 20 1992\r\n\r\n                    PIC.GIF\r\n\r\n"
                               "  Continue description - 48 more characters.\r\n\r\n" +
                               std::string("\xDA") + std::string(60, '\xC4') + "\xBF\r\n 640x480x256 ";
    struct row {
        const char* what;
        std::map<std::string, std::string> environment;
        std::vector<std::string> unset;
    };
    const row rows[] = {
        {"TERM=dumb", {{"LC_ALL", "C"}, {"TERM", "dumb"}}, {}},
        {"TERM empty", {{"LC_ALL", "C"}, {"TERM", ""}}, {}},
        {"TERM unset", {{"LC_ALL", "C"}}, {"TERM"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        board b;
        session_options options;
        options.unset = r.unset;
        terminal_session jotter(JOTTER_PROGRAM, {"pic"}, b.dir.path(), r.environment, options);
        ASSERT_TRUE(jotter.wait_for_raw_mode());
        EXPECT_EQ(escaped(jotter.collect()), escaped(screen)) << "a line end for the clear screen, no paste mode";
        jotter.send("Sunset\r");
        EXPECT_EQ(escaped(jotter.collect_through(jotter_confirmation)), escaped("Sunset\r" + jotter_confirmation));
        jotter.send("\r");
        EXPECT_EQ(jotter.wait_for_exit(), std::optional<int>(0));
        EXPECT_EQ(escaped(jotter.collect(50)), "");
        EXPECT_EQ(b.stored(), "Sunset");

        terminal_session noteclr(NOTECLR_PROGRAM, {"pic.gif"}, b.dir.path(), r.environment, options);
        EXPECT_EQ(escaped(noteclr.collect_through(noteclr_question)), escaped(" " + noteclr_question));
        noteclr.send("y\r");
        EXPECT_EQ(noteclr.wait_for_exit(), std::optional<int>(0));
        EXPECT_EQ(escaped(noteclr.collect(50)), escaped("y\r\n"));
        EXPECT_TRUE(b.was_erased());
    }
}

TEST(keyboard, a_megabyte_pasted_at_the_line_rings_once)
{
    const std::string text(1 << 20, 'a');
    struct row {
        const char* what;
        std::map<std::string, std::string> environment;
        bool markers;   // the terminal brackets the paste
    };
    const row rows[] = {
        {"bracketed", {{"LC_ALL", "C"}}, true},
        // Typed, as far as the keyboard can tell: refused keys ring at a
        // bounded rate.
        {"on a dumb terminal", {{"LC_ALL", "C"}, {"TERM", "dumb"}}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        board b;
        terminal_session session(JOTTER_PROGRAM, {"pic"}, b.dir.path(), r.environment);
        ASSERT_TRUE(session.wait_for_raw_mode());
        session.collect();
        auto started = std::chrono::steady_clock::now();
        session.send(r.markers ? paste_start + text + paste_end : text);
        const std::string screen = session.collect(300);
        const long took = milliseconds_since(started);
        const long bells = std::count(screen.begin(), screen.end(), '\a');
        EXPECT_EQ(screen.substr(0, 49), std::string(48, 'a') + "\a") << "the line full, then one beep";
        if (r.markers) {
            EXPECT_EQ(bells, 1);
        } else {
            EXPECT_LE(bells, 4 + took / 100) << took << " ms";
        }
        session.send("\r");
        EXPECT_EQ(escaped(session.collect_through(jotter_confirmation)), escaped("\r" + jotter_confirmation));
        session.send("\r");
        EXPECT_EQ(session.wait_for_exit(), std::optional<int>(0));
        EXPECT_EQ(b.stored(), std::string(48, 'a'));
    }
}

TEST(keyboard, text_fed_through_a_pipe_is_stored_as_the_same_text_typed)
{
    std::optional<made_locale> latin1 = iso_8859_1_locale();
    struct row {
        const char* what;
        std::map<std::string, std::string> environment;
        std::string fed;
        std::string stored;   // CP437
    };
    std::string many_e_acute, stored_e_acute;
    for (int i = 0; i < 60; ++i) many_e_acute += "\u00e9";
    for (int i = 0; i < 48; ++i) stored_e_acute += "\x82";
    std::vector<row> rows = {
        {"UTF-8", {{"LC_ALL", "C.UTF-8"}}, "caf\u00e9 \u00a3 \u2502\r\r", "caf\x82 \x9c \xb3"},
        {"UTF-8, past the maximum: cut between characters", {{"LC_ALL", "C.UTF-8"}}, many_e_acute + "\r\r",
         stored_e_acute},
        {"UTF-8, a character CP437 lacks is left out", {{"LC_ALL", "C.UTF-8"}}, "5 \u20ac\r\r", "5 "},
        {"UTF-8, CP437 bytes fed as they are stay", {{"LC_ALL", "C.UTF-8"}}, "caf\x82\r\r", "caf\x82"},
        {"C: the bytes are CP437", {{"LC_ALL", "C"}}, "caf\x82 \xb3\r\r", "caf\x82 \xb3"},
    };
    if (latin1) {
        rows.push_back({"ISO-8859-1", {{"LC_ALL", latin1->name}, {"LOCPATH", latin1->locpath}}, "caf\xe9 \xa3\r\r",
                        "caf\x82 \x9c"});
    } else {
        ADD_FAILURE() << "no ISO-8859-1 locale could be made: install localedef and Debian's locales";
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        board b;
        run_options options;
        options.directory = b.dir.path();
        options.environment = r.environment;
        options.input = r.fed;
        run_result result = run(JOTTER_PROGRAM, {"pic"}, options);
        EXPECT_EQ(result.status, 0) << escaped(result.err);
        EXPECT_EQ(escaped(b.stored()), escaped(r.stored));
    }
}
