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

// Installs the handler that lets a broken read lease go at once (SIGIO);
// false where SIGIO cannot be caught (the program was started to ignore it).
bool listen_for_lease_breaks();

}  // namespace platform
