// The stops (Ctrl-C, SIGTERM, SIGHUP, and the others whose default is to
// end the program) that must not leave a temporary file.
#include "../platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace platform {

namespace {

// A closed pipe behind -v, a file size limit, SIGQUIT and an alarm end a
// run as surely as Ctrl-C does.
constexpr int stops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGALRM};

// The path the handler removes; written only while the stops are blocked.
std::string* doomed = nullptr;
volatile sig_atomic_t armed = 0;

void on_stop(int signal)
{
    if (armed && doomed) ::unlink(doomed->c_str());
    // Then the stop as it would have been, so the parent sees the signal.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : stops) sigaddset(&set, signal);
    return set;
}

}  // namespace

rename_lock::rename_lock(const place& where, bool exclusive)
{
    int fd = ::open(where.directory.empty() ? "." : where.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    handle_ = fd;
    // Held for two renames only; a holder that is stopped, not ended, is
    // not waited for longer than a record lock.
    for (int waited = 0; waited < lock_wait_milliseconds; ++waited) {
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return;
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        pause_milliseconds(1);
    }
}

rename_lock::~rename_lock()
{
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void pause_milliseconds(int milliseconds)
{
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

void remove_if_interrupted(const std::optional<place>& where)
{
    sigset_t set = stop_set();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &set, &before);
    static bool installed = false;
    if (!installed) {
        installed = true;
        doomed = new std::string;
        for (int signal : stops) {
            struct sigaction action {};
            // A stop the program was started to ignore (nohup) stays ignored.
            struct sigaction previous {};
            ::sigaction(signal, nullptr, &previous);
            if (previous.sa_handler == SIG_IGN) continue;
            action.sa_handler = on_stop;
            action.sa_mask = set;
            ::sigaction(signal, &action, nullptr);
        }
    }
    if (where) *doomed = where->path();
    armed = where.has_value();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Held also: Ctrl-Z, which would leave the GIF's name empty for as long as
// the run stays stopped.
static sigset_t held_set()
{
    sigset_t set = stop_set();
    sigaddset(&set, SIGTSTP);
    return set;
}

interruptions_held::interruptions_held()
{
    sigset_t set = held_set();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

interruptions_held::~interruptions_held()
{
    sigset_t set = held_set();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace platform
