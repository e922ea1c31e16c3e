/*
 * Starts a program through run() on a thread and controls when its standard input gets data and
 * when it ends. The constructor makes the FIFO, starts the thread and opens the write end;
 * wait_for_question() then polls the output file, type() sends the answer and closes, and end()
 * joins. The thread fills result_, so end() reads it only after the join.
 */
#include "at_question.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace test_support {

namespace {

constexpr auto pause = std::chrono::milliseconds(10);
constexpr int patience = 3000;   // pauses: wine starts slowly

}  // namespace

at_question::at_question(const std::string& program, std::vector<std::string> arguments, const run_options& base,
                         std::string question)
    : question_(std::move(question))
{
    if (::mkfifo(fifo().c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    run_options options = base;
    options.input_file = fifo();
    options.output_file = screen();
    runner_ = std::thread([this, program, arguments, options] {
        result_ = run(program, arguments, options);
        finished_ = true;
    });
    // Opens once the program's side is opening it, as it starts.
    for (int tries = 0; answer_ < 0 && tries < patience; ++tries) {
        // A non-blocking open for writing fails while no reader has the FIFO open, so it is
        // retried, for about 30 s (3000 x 10 ms), instead of hanging. On giving up answer_ stays
        // -1, which type() reports.
        answer_ = ::open(fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (answer_ < 0) std::this_thread::sleep_for(pause);
    }
}

at_question::~at_question()
{
    close_answer();
    // The close above comes first: a program still reading the FIFO needs end of input to finish.
    if (runner_.joinable()) runner_.join();
}

bool at_question::wait_for_question()
{
    for (int tries = 0; tries < patience; ++tries) {
        if (question_shown().find(question_) != std::string::npos) return true;
        std::this_thread::sleep_for(pause);
    }
    return false;
}

void at_question::type(const std::string& text)
{
    ASSERT_GE(answer_, 0) << "the program never opened its standard input";
    ASSERT_EQ(::write(answer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close_answer();
}

run_result at_question::end()
{
    close_answer();
    runner_.join();
    result_.out = read_file(screen());
    return result_;
}

std::string at_question::question_shown() const { return file_exists(screen()) ? read_file(screen()) : ""; }

void at_question::close_answer()
{
    if (answer_ >= 0) ::close(answer_);
    answer_ = -1;
}

}  // namespace test_support
