// The Linux half's own use of signals.
#pragma once

#include <signal.h>

namespace platform {

// Every signal that can be blocked waits while one lives; the mask the
// program had comes back after it.
class signals_held {
public:
    signals_held();
    ~signals_held();
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t saved_;
};

// Whether a signal's default ends the program: those whose default is to
// go on, to stop or to be ignored end no run (the stops are looked after
// on their own).
bool ends_the_program(int signal);

// Installs the handler that answers a broken read lease (SIGIO) and a stop
// typed at the terminal (SIGTSTP) while a lease is held; false where SIGIO
// cannot be caught (the program was started to ignore it).
bool listen_for_lease_breaks();

// The file whose read lease the run holds, or -1.  While `reader_answers`,
// a break and a stop wait for the reader's next look, between two pieces
// of its read: it lets the lease go once it knows the bytes it read, and
// stops the run itself.  Otherwise the handler lets the lease go at once,
// and a stop goes on as it would.
void note_lease(int fd, bool reader_answers);
// Whether a stop waits for the reader; asking clears it.
bool stop_waiting();
// Whether the handler let the lease go itself.
bool lease_let_go();
// Stops the run as a stop typed at the terminal would.
void stop_now();

}  // namespace platform
