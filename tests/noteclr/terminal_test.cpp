// noteclr on a terminal: the answer is a line typed after the question has
// been shown and the input has been quiet; a paste's line end is no Enter;
// stopped and continued, the question is shown again.
#include "database_builder.h"
#include "scratch.h"
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>

using namespace test_support;
namespace db = database_builder;

namespace {

constexpr int size = 180;
const std::string database = db::allfiles(size, {{"PIC.GIF", "Uploaded today"}});
const std::string erased = db::with_field(database, size, 0, std::string(61, '\0'));
const std::string question = "\r\nPIC.GIF: Uploaded today\r\n\r\nErase Description (y/n)?";
const std::string paste_on = "\x1b[?2004h";
const std::string paste_off = "\x1b[?2004l";
const std::string paste_start = "\x1b[200~";
const std::string paste_end = "\x1b[201~";

// noteclr asked about PIC.GIF on a fresh terminal, on a board of its own.
struct terminal_run {
    scratch_dir dir;
    std::string path = db::make_board(dir.path(), "FILES\\", "FILES", database);
    std::unique_ptr<terminal_session> session;

    explicit terminal_run(const session_options& options = {})
        : session(std::make_unique<terminal_session>(NOTECLR_PROGRAM, std::vector<std::string>{"pic.gif"},
                                                     dir.path(), std::map<std::string, std::string>{{"LC_ALL", "C"}},
                                                     options))
    {
    }

    // The screen up to the question, which comes once the input is quiet.
    std::string up_to_the_question() { return escaped(session->collect_through(question)); }

    std::string press(const std::string& keys)
    {
        session->send(keys);
        return escaped(session->collect());
    }

    void expect_ended(int status, bool was_erased)
    {
        EXPECT_EQ(session->wait_for_exit(), std::optional<int>(status));
        EXPECT_TRUE(same_modes(session->current_mode(), session->initial_mode()))
            << "the terminal was not given back as it was";
        EXPECT_EQ(read_file(path) == erased, was_erased);
        EXPECT_EQ(read_file(path) == database, !was_erased);
    }
};

}  // namespace

TEST(noteclr_terminal, the_answer_is_the_first_character_of_a_line_typed_after_the_question)
{
    struct row {
        const char* what;
        std::string keys;
        std::string echo;   // with the line end that Enter echoes
        int status;
        bool erased;
    };
    const row rows[] = {
        {"y", "y\r", "y\r\n", 0, true},
        {"yes", "yes\r", "yes\r\n", 0, true},
        {"Y", "Y\r", "Y\r\n", 0, true},
        {"n", "n\r", "n\r\n", 0, false},
        {"Enter alone", "\r", "\r\n", 0, false},
        {"y, then Ctrl-J", "y\n", "y\r\n", 0, true},
        {"Ctrl-J alone", "\n", "\r\n", 0, false},
        {"y taken back, then n", "y\x7fn\r", "y\b \bn\r\n", 0, false},
        {"a space, then y", " y\r", " y\r\n", 0, false},
        {"Ctrl-C", "y\x03", "y", 1, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        terminal_run run;
        // Found in the first block read: no spinner frame was due on the
        // terminal, and the space stands where it would have been.
        EXPECT_EQ(run.up_to_the_question(), escaped(" " + paste_on + question));
        EXPECT_EQ(run.press(r.keys), escaped(r.echo + paste_off));
        run.expect_ended(r.status, r.erased);
    }
}

TEST(noteclr_terminal, a_line_end_in_a_paste_does_not_answer)
{
    terminal_run run;
    run.up_to_the_question();
    EXPECT_EQ(run.press(paste_start + "y\r\n" + paste_end), escaped("y\a")) << "the line ends are refused, one beep a paste";
    EXPECT_EQ(run.session->wait_for_exit(0), std::nullopt) << "the paste answered";
    EXPECT_EQ(run.press("\x7fn\r"), escaped("\b \bn\r\n" + paste_off));
    run.expect_ended(0, false);
}

TEST(noteclr_terminal, keys_that_go_on_arriving_after_the_start_are_thrown_away)
{
    // The tail of a paste that started noteclr, in writes a few
    // milliseconds apart, up to the question.
    for (int gap : {20, 60}) {
        SCOPED_TRACE(gap);
        session_options ahead;
        ahead.typeahead = "y\r";
        terminal_run run(ahead);
        ASSERT_TRUE(run.session->wait_for_raw_mode());
        ::usleep(static_cast<useconds_t>(gap) * 1000);
        run.session->send("y\r");
        auto last = std::chrono::steady_clock::now();
        std::string screen = run.session->collect_through(question);
        EXPECT_GE(std::chrono::steady_clock::now() - last, std::chrono::milliseconds(140));
        EXPECT_NE(screen.find(question), std::string::npos) << escaped(screen);
        EXPECT_EQ(run.session->wait_for_exit(0), std::nullopt) << "the typeahead answered";
        EXPECT_EQ(run.press("n\r"), escaped("n\r\n" + paste_off));
        run.expect_ended(0, false);
    }
}

TEST(noteclr_terminal, stopped_and_continued_it_shows_the_question_again)
{
    session_options job;
    job.job_control = true;
    terminal_run run(job);
    EXPECT_EQ(run.up_to_the_question(), escaped(" " + paste_on + question));
    EXPECT_EQ(run.press("y"), "y");
    run.session->send("\x1a");
    ASSERT_TRUE(run.session->wait_for_stopped());
    EXPECT_TRUE(same_modes(run.session->current_mode(), run.session->initial_mode()))
        << "the terminal is not the shell's while stopped";
    run.session->signal(SIGCONT);
    ASSERT_TRUE(run.session->wait_for_stopped(false));
    EXPECT_EQ(escaped(run.session->collect_through(question + "y")),
              escaped(paste_off + paste_on + question + "y"))
        << "the name, the description and the question, and what was typed";
    EXPECT_EQ(run.press("\r"), escaped("\r\n" + paste_off));
    run.expect_ended(0, true);
}
