// A program held at its question, as an operator holds it: its standard
// input is a FIFO that gets the answer only once the test has done what
// another node does meanwhile, and its standard output a file the test
// watches for the question.  It runs through run(), on a thread.
#pragma once

#include "run.h"
#include "scratch.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class at_question {
public:
    at_question(const std::string& program, std::vector<std::string> arguments, const run_options& base,
                std::string question);
    ~at_question();
    at_question(const at_question&) = delete;
    at_question& operator=(const at_question&) = delete;

    // True once the question is on the screen (30 s at most).
    bool wait_for_question();
    // The operator's answer, and the end of standard input.
    void type(const std::string& text);
    bool finished() const { return finished_; }
    // Waits for the end of the run; its standard output is the screen's bytes.
    run_result end();
    std::string question_shown() const;

private:
    std::string fifo() const { return io_ / "answer"; }
    std::string screen() const { return io_ / "screen"; }
    void close_answer();

    scratch_dir io_;   // the FIFO and the screen, outside the board
    std::string question_;
    int answer_ = -1;
    std::atomic<bool> finished_{false};
    run_result result_;
    std::thread runner_;
};

}  // namespace test_support
