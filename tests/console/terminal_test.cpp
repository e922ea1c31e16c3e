// Uploaders' bytes on the operator's terminal: a GIF comment, a stored
// description and a GIF name holding escape sequences, C0 codes (the five
// the DOS console obeyed among them) and 0x9B, on a pseudo-terminal in a
// UTF-8, an ISO-8859-1 and the C locale, and the same runs redirected.
// The screen as standard output's buffer gives it: a long listing whole,
// the error stream in its place, what the run does shown before it waits,
// the spinner in frames a terminal can show.
#include "database_builder.h"
#include "gif_writer.h"
#include "run.h"
#include "scratch.h"
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace test_support;
namespace db = database_builder;

namespace {

// Sets the terminal's title, clears it, hides text, and 0x9B, the one-byte
// CSI of eight-bit terminals.
const std::string comment = std::string("Hi \x1b]0;PWNED\x07 \x1b[2J\x1b[8mhid\x1b[0m \x9b" "31m") +
                            std::string("\x01\x7f\x00\xb3\x82\t\b\r!", 9);

struct locale_row {
    const char* what;
    std::map<std::string, std::string> environment;
    std::string comment_shown;
};

std::vector<locale_row> locales()
{
    std::vector<locale_row> rows = {
        {"UTF-8", {{"LC_ALL", "C.UTF-8"}},
         "Hi \u2190]0;PWNED\u2022 \u2190[2J\u2190[8mhid\u2190[0m \u00a2" "31m\u263a\u2302 \u2502\u00e9\u25cb\u25d8\u266a!"},
        {"C", {{"LC_ALL", "C"}}, "Hi .]0;PWNED. .[2J.[8mhid.[0m ." "31m...\xb3....!"},
    };
    if (std::optional<made_locale> latin1 = iso_8859_1_locale()) {
        rows.push_back({"ISO-8859-1", {{"LC_ALL", latin1->name}, {"LOCPATH", latin1->locpath}},
                        "Hi .]0;PWNED. .[2J.[8mhid.[0m \xa2" "31m...?\xe9...!"});
    } else {
        ADD_FAILURE() << "no ISO-8859-1 locale could be made: install localedef and Debian's locales";
    }
    return rows;
}

// Everything a run on a fresh terminal writes to it until it ends.
std::string on_terminal(const std::string& program, const std::vector<std::string>& arguments,
                        const scratch_dir& dir, const std::map<std::string, std::string>& environment,
                        int expected_status)
{
    terminal_session session(program, arguments, dir.path(), environment);
    std::string screen = session.collect();
    EXPECT_EQ(session.wait_for_exit(), std::optional<int>(expected_status));
    return screen + session.collect(50);
}

// The screen without the kit's own screen codes: the clear screen, and
// bracketed paste on and off around the keys read.
std::string without_screen_codes(std::string screen)
{
    for (const std::string code : {"\x1b[H\x1b[2J", "\x1b[?2004h", "\x1b[?2004l"})
        for (std::size_t at; (at = screen.find(code)) != std::string::npos;) screen.erase(at, code.size());
    return screen;
}

}  // namespace

TEST(console_terminal, a_gif_comment_is_shown_and_redirected_raw)
{
    scratch_dir dir;
    write_file(dir / "BOMB.GIF", gif_writer().header().comment(comment).image().trailer());
    run_options redirect;
    redirect.directory = dir.path();
    run_result extracted = run(PIXNOTE_PROGRAM, {"-v", "bomb"}, redirect);
    EXPECT_EQ(extracted.status, 0);
    // The extract form as pixnote.sdi takes it: the tag line, the data raw.
    EXPECT_EQ(escaped(extracted.out), escaped("4x2x4\r\n" + comment));

    run_result rendered = run(PIXNOTE_PROGRAM, {"-t", "bomb"}, redirect);
    for (const locale_row& r : locales()) {
        SCOPED_TRACE(r.what);
        run_options in_locale = redirect;
        in_locale.environment = r.environment;
        EXPECT_EQ(escaped(run(PIXNOTE_PROGRAM, {"-v", "bomb"}, in_locale).out), escaped(extracted.out))
            << "redirected output is the same in every locale";

        std::string screen = on_terminal(PIXNOTE_PROGRAM, {"-v", "bomb"}, dir, r.environment, 0);
        EXPECT_EQ(escaped(screen), escaped("4x2x4\r\n" + r.comment_shown));
        // The readable rendering has nothing to hide: the same on the screen.
        EXPECT_EQ(escaped(on_terminal(PIXNOTE_PROGRAM, {"-t", "bomb"}, dir, r.environment, 0)),
                  escaped(rendered.out));
    }
}

TEST(console_terminal, a_gif_name_is_data_and_the_clear_screen_still_acts)
{
    scratch_dir dir;
    const std::map<std::string, std::string> utf8 = {{"LC_ALL", "C.UTF-8"}};
    std::string screen = on_terminal(JOTTER_PROGRAM, {"\x1b]0;t\x07"}, dir, utf8, 1);
    EXPECT_EQ(escaped(screen), escaped("\x1b[H\x1b[2J\r\nJOTTER v2.0  Compiled Jan 20 1992"
                                       "\r\nCannot open \u2190]0;T\u2022.GIF.\r\n"));

    // Standard error on the terminal too.
    screen = on_terminal(PIXNOTE_PROGRAM, {"-v", "\x1b[31mx"}, dir, utf8, 1);
    EXPECT_NE(screen.find("\u2190[31MX.GIF"), std::string::npos) << escaped(screen);
    EXPECT_EQ(without_screen_codes(screen).find('\x1b'), std::string::npos) << escaped(screen);
    // The five codes a console obeys, in a name in pixnote's error message.
    screen = on_terminal(PIXNOTE_PROGRAM, {"-v", "a\rb\bc\td\ae"}, dir, utf8, 1);
    EXPECT_NE(screen.find("A\u266aB\u25d8C\u25cbD\u2022E.GIF"), std::string::npos) << escaped(screen);
}

TEST(console_terminal, a_stored_description_is_shown_and_only_a_later_key_answers)
{
    const std::string description = "\x1b]0;T\x07\x1b[2J\x9bX";
    const std::string database = db::allfiles(180, {{"PIC.GIF", description}});
    struct row {
        const char* what;
        std::string typeahead;
        std::string answer;
        bool erased;
    };
    const row rows[] = {
        {"y typed ahead, n after the question", "y\r", "n\r", false},
        {"n typed ahead, y after the question", "n\r", "y\r", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
        session_options ahead;
        ahead.typeahead = r.typeahead;
        terminal_session session(NOTECLR_PROGRAM, {"pic.gif"}, dir.path(), {{"LC_ALL", "C"}}, ahead);
        std::string screen = session.collect();
        EXPECT_NE(screen.find("\r\nPIC.GIF: .]0;T..[2J.X\r\n\r\nErase Description (y/n)?"), std::string::npos)
            << escaped(screen);
        EXPECT_EQ(without_screen_codes(screen).find('\x1b'), std::string::npos) << escaped(screen);
        EXPECT_EQ(session.wait_for_exit(0), std::nullopt) << "the typeahead answered";
        session.send(r.answer);
        EXPECT_EQ(session.wait_for_exit(), std::optional<int>(0));
        std::string after = read_file(path);
        EXPECT_EQ(after == database, !r.erased);
    }
}

namespace {

// What an uploader may write to move the cursor or ring: CR, BS, TAB, LF and BEL.
struct five_codes_row {
    const char* what;
    std::map<std::string, std::string> environment;
    std::string cr, bs, tab, lf, bel;   // as the terminal is sent them
};

const std::vector<five_codes_row> five_codes = {
    {"UTF-8", {{"LC_ALL", "C.UTF-8"}}, "\u266a", "\u25d8", "\u25cb", "\u25d9", "\u2022"},
    {"C", {{"LC_ALL", "C"}}, ".", ".", ".", ".", "."},
};

}  // namespace

TEST(console_terminal, a_description_cannot_hide_behind_a_carriage_return)
{
    const std::string description = "Visit evil.example now!\rPIC.GIF: Sunset at dusk   \b\b\t\n\a";
    const std::string database = db::allfiles(180, {{"PIC.GIF", description}});
    for (const five_codes_row& r : five_codes) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
        terminal_session session(NOTECLR_PROGRAM, {"pic.gif"}, dir.path(), r.environment);
        std::string screen = session.collect_through("(y/n)?");
        EXPECT_NE(screen.find("\r\nPIC.GIF: Visit evil.example now!" + r.cr + "PIC.GIF: Sunset at dusk   " + r.bs +
                              r.bs + r.tab + r.lf + r.bel + "\r\n\r\nErase Description (y/n)?"),
                  std::string::npos)
            << escaped(screen);
        session.send("n\r");
        EXPECT_EQ(session.wait_for_exit(), std::optional<int>(0));
        EXPECT_EQ(read_file(path), database);
    }

    // Redirected, the prompt holds the description's bytes as they are.
    scratch_dir dir;
    db::make_board(dir.path(), "FILES\\", "FILES", database);
    run_options redirect;
    redirect.directory = dir.path();
    redirect.input = "n\r\n";
    run_result result = run(NOTECLR_PROGRAM, {"pic.gif"}, redirect);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(escaped(result.out), escaped("\\\b \r\nPIC.GIF: Visit evil.example now!\rPIC.GIF: Sunset at dusk   "
                                           "\b\b\t\r\n\a\r\n\r\nErase Description (y/n)?"));
}

TEST(console_terminal, a_listed_comment_ends_lines_at_its_line_ends_and_nothing_else_acts)
{
    // The CR LF after the 254 letters is cut between two sub-blocks.
    const std::string letters(254, 'a');
    const std::string listed_comment = letters + "\r\nb\rc\b\t\a\nend\r";
    scratch_dir dir;
    write_file(dir / "PIC.GIF", gif_writer().header().comment(listed_comment).image().trailer());
    write_file(dir / "NOTE", listed_comment);
    write_file(dir / "ADD.GIF", gif_writer().header().image().trailer());
    run_options redirect;
    redirect.directory = dir.path();
    EXPECT_EQ(escaped(run(PIXNOTE_PROGRAM, {"-v", "pic"}, redirect).out),
              escaped("4x2x4\r\n" + letters + "\r\r\nb\rc\b\t\a\r\nend\r"))
        << "redirected, every byte raw";
    for (const five_codes_row& r : five_codes) {
        SCOPED_TRACE(r.what);
        const std::string shown = letters + "\r\nb" + r.cr + "c" + r.bs + r.tab + r.bel + "\r\nend" + r.cr;
        EXPECT_EQ(escaped(on_terminal(PIXNOTE_PROGRAM, {"-v", "pic"}, dir, r.environment, 0)),
                  escaped("4x2x4\r\n" + shown));
        // The echo of a comment file added, as its listing.
        EXPECT_EQ(escaped(on_terminal(PIXNOTE_PROGRAM, {"-av", "add", "note"}, dir, r.environment, 0)),
                  escaped("4x2x4\r\n" + shown + "1 comment added.\r\n"));
    }
}

TEST(console_terminal, a_listing_longer_than_the_buffer_arrives_whole)
{
    // About 300 KB on a UTF-8 terminal, in lines that end in LF and CR LF.
    std::string long_text, shown;
    for (int i = 0; i < 12000; ++i) {
        long_text += i % 2 ? "Caf\x82 \xb3 the pier\n" : "Caf\x82 \xb3 the bay\r\n";
        // A listed comment's line ends, LF and CR LF, end the lines shown.
        shown += i % 2 ? "Caf\u00e9 \u2502 the pier\r\n" : "Caf\u00e9 \u2502 the bay\r\n";
    }
    scratch_dir dir;
    write_file(dir / "LONG.GIF", gif_writer()
                                     .header()
                                     .comment(long_text.substr(0, 150000))
                                     .comment(long_text.substr(150000))
                                     .image()
                                     .trailer());
    std::string screen = on_terminal(PIXNOTE_PROGRAM, {"-v", "long"}, dir, {{"LC_ALL", "C.UTF-8"}}, 0);
    EXPECT_TRUE(screen == "4x2x4\r\n" + shown) << screen.size() << " bytes shown";
}

TEST(console_terminal, the_error_stream_shows_after_what_standard_output_showed_before_it)
{
    scratch_dir dir;
    db::make_board(dir.path(), "FILES\\", "FILES", db::allfiles(180, {{"PIC.GIF", "Uploaded today"}}));
    // No pixnote.sdi: the banner and the Testing line on standard output,
    // the hint on standard error, then the error on standard output.
    std::string screen = on_terminal(NOTEPOST_PROGRAM, {"pic.gif"}, dir, {{"LC_ALL", "C"}}, 1);
    std::size_t testing = screen.find("\r\n\r\nTesting PIC.GIF\r\n");
    std::size_t hint = screen.find("pixnote.sdi is missing: it is read from the current directory, " + dir.path() +
                                   "\r\n");
    std::size_t error = screen.find("\r\nERROR.");
    ASSERT_NE(testing, std::string::npos) << escaped(screen);
    ASSERT_NE(hint, std::string::npos) << escaped(screen);
    EXPECT_LT(testing, hint) << escaped(screen);
    EXPECT_LT(hint, error) << escaped(screen);
    EXPECT_EQ(error + 8, screen.size()) << escaped(screen);
}

TEST(console_terminal, what_the_run_does_is_shown_while_it_waits_for_a_lock)
{
    scratch_dir dir;
    const std::string path = db::make_board(dir.path(), "FILES\\", "FILES",
                                            db::allfiles(180, {{"PIC.GIF", "Uploaded today"}}));
    write_file(dir / "pixnote.sdi", "640x480x256\r\nSunset");
    db::held_lock other_node(path, 14, 180);
    terminal_session session(NOTEPOST_PROGRAM, {"pic.gif"}, dir.path(), {{"LC_ALL", "C"}});
    std::string screen = session.collect();
    // One record, found in the first block read: no frame was due, and
    // the space stands where the spinner would have been.
    EXPECT_NE(screen.find("Testing PIC.GIF\r\n \r\nPutting description in PIC.GIF."), std::string::npos)
        << escaped(screen);
    EXPECT_EQ(session.wait_for_exit(0), std::nullopt) << "not held at the lock";
    other_node.release();
    EXPECT_EQ(session.wait_for_exit(), std::optional<int>(0));
}

TEST(console_terminal, the_spinner_draws_frames_a_terminal_can_show_and_ends_as_every_turn_would)
{
    // Far more records than there is time to show: a frame is a spinner
    // character and a backspace, the one of the latest record examined,
    // about 30 a second.  The last frame left is the last record's.
    constexpr int size = 200;
    constexpr int count = 40001;
    std::vector<db::record> records(count, db::record{"OTHER.ZIP", "x"});
    records[0] = {"PIC.GIF", "Uploaded today"};   // the last one the search examines
    const std::string database = db::allfiles(size, records);
    const std::string characters = "\\\xB3\xC4/";
    struct row {
        const char* what;
        std::string key;
        int status;
        std::string after;   // what follows the spinner
        int last;            // the character of the last frame, -1 for any
    };
    const row rows[] = {
        {"found: a space over the last frame", "PIC.GIF", 0, " \r\nPutting description in PIC.GIF.", -1},
        {"not found: the last record's character stays", "NONE.GIF", 1,
         "\r\nERROR!...cannot locate NONE.GIF in database", characters[(count - 1) % 4]},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        db::make_board(dir.path(), "FILES\\", "FILES", database);
        write_file(dir / "pixnote.sdi", "640x480x256\r\nSunset");
        const auto started = std::chrono::steady_clock::now();
        std::string screen = on_terminal(NOTEPOST_PROGRAM, {r.key}, dir, {{"LC_ALL", "C"}}, r.status);
        const auto took = std::chrono::steady_clock::now() - started;

        const std::string testing = "\r\n\r\nTesting " + r.key + "\r\n";
        std::size_t begin = screen.find(testing);
        ASSERT_NE(begin, std::string::npos) << escaped(screen);
        begin += testing.size();
        ASSERT_GE(screen.size(), begin + r.after.size()) << escaped(screen);
        ASSERT_EQ(escaped(screen.substr(screen.size() - r.after.size())), escaped(r.after));
        std::string frames = screen.substr(begin, screen.size() - r.after.size() - begin);
        ASSERT_EQ(frames.size() % 2, 0u) << escaped(frames);
        for (std::size_t at = 0; at < frames.size(); at += 2) {
            EXPECT_NE(characters.find(frames[at]), std::string::npos) << escaped(frames);
            EXPECT_EQ(frames[at + 1], '\b') << escaped(frames);
        }
        const long drawn = static_cast<long>(frames.size() / 2);
        if (r.last >= 0) {
            ASSERT_GE(drawn, 1);
            EXPECT_EQ(frames[frames.size() - 2], static_cast<char>(r.last)) << escaped(frames);
        }
        const long most = 2 + std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 33;
        EXPECT_LE(drawn, most) << escaped(frames);

        // Redirected, every turn is there, as a file has always received it.
        scratch_dir again;
        db::make_board(again.path(), "FILES\\", "FILES", database);
        write_file(again / "pixnote.sdi", "640x480x256\r\nSunset");
        run_options options;
        options.directory = again.path();
        run_result redirected = run(NOTEPOST_PROGRAM, {r.key}, options);
        EXPECT_EQ(redirected.status, r.status);
        std::size_t in_file = redirected.out.find(testing);
        ASSERT_NE(in_file, std::string::npos);
        EXPECT_TRUE(redirected.out.substr(in_file + testing.size()) == db::spinner_turns(count) + r.after);
    }
}
