// The stops that must not leave a temporary file, and the signal by which
// the system tells a rewrite that another program opened its GIF for writing.
#include "../internal.h"
#include "shared.h"
#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace platform {

namespace {

// The path the handler removes, and the file it must still hold; written
// only while every signal is blocked.
std::string* removed_on_stop = nullptr;
dev_t removed_on_stop_device = 0;
ino_t removed_on_stop_inode = 0;
volatile sig_atomic_t removing_on_stop = 0;

}  // namespace

bool ends_the_program(int signal)
{
    switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH: return false;
    default: return true;
    }
}

namespace {

// The lease the run holds, and whether its reader answers a break.
volatile sig_atomic_t lease_fd = -1;
volatile sig_atomic_t reader_answers_lease = 0;
volatile sig_atomic_t stop_asked = 0;
volatile sig_atomic_t lease_dropped = 0;

void let_lease_go(int fd)
{
    int saved = errno;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    if (fd == lease_fd) lease_dropped = 1;
    errno = saved;
}

void on_signal(int signal, siginfo_t* info, void*)
{
    // A lease broken by another program's open for writing: the reader
    // lets it go at its next look, within one piece of its read; after the
    // read it goes at once, and the rewrite sees the break before its swap.
    if (signal == SIGIO && info && info->si_code == POLL_MSG) {
        if (info->si_fd != lease_fd || !reader_answers_lease) let_lease_go(info->si_fd);
        return;
    }
    // Ctrl-Z: no other program waits on a lease while the run is stopped.
    if (signal == SIGTSTP) {
        if (lease_fd >= 0 && reader_answers_lease) {
            stop_asked = 1;
            return;
        }
        if (lease_fd >= 0) let_lease_go(lease_fd);
        int saved = errno;
        ::raise(SIGSTOP);
        errno = saved;
        return;
    }
    // Only the copy itself is removed: a name that holds another file now
    // (another run's, after this one let it go) is left alone.
    struct stat named;
    if (removing_on_stop && removed_on_stop && ::lstat(removed_on_stop->c_str(), &named) == 0 &&
        named.st_dev == removed_on_stop_device && named.st_ino == removed_on_stop_inode)
        ::unlink(removed_on_stop->c_str());
    // Then the stop as it would have been, so the parent sees the signal.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Every signal that would end the program and that it was not started to
// ignore (nohup) gets the handler, once.  A handler another part of the
// program set (a sanitizer's) is left in place.
void install_handler()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    removed_on_stop = new std::string;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (!ends_the_program(signal)) continue;
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0) continue;
        if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO)) continue;
        struct sigaction action {};
        action.sa_sigaction = on_signal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigfillset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

bool listen_for_lease_breaks()
{
    // The word of a break, and Ctrl-Z, where the program was not started
    // to ignore it; the other stops need no handler of ours until a copy
    // has a name (remove_if_interrupted).  Once for the run.
    static bool listening = [] {
        signals_held held;
        for (int signal : {SIGIO, SIGTSTP}) {
            struct sigaction action {};
            action.sa_sigaction = on_signal;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            sigfillset(&action.sa_mask);
            struct sigaction previous {};
            if (::sigaction(signal, &action, &previous) != 0) continue;
            // A handler another part of the program set, or an ignored
            // signal, is put back.
            if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO))
                ::sigaction(signal, &previous, nullptr);
        }
        struct sigaction current {};
        return ::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_sigaction == on_signal;
    }();
    return listening;
}

void note_lease(int fd, bool reader_answers)
{
    signals_held held;
    lease_fd = fd;
    reader_answers_lease = reader_answers ? 1 : 0;
    lease_dropped = 0;
    if (fd < 0) stop_asked = 0;
}

bool stop_waiting()
{
    if (!stop_asked) return false;
    stop_asked = 0;
    return true;
}

bool lease_let_go() { return lease_dropped != 0; }

void stop_now() { ::raise(SIGSTOP); }

namespace {

// Blocks every signal that can be blocked, the two the C library keeps for
// itself (32 and 33) among them, which its own sigprocmask leaves out: a
// signal of those would end the run as any other does.
void block_every_signal(sigset_t* before)
{
    sigset_t all;
    std::memset(&all, 0xFF, sizeof all);
    sigemptyset(before);
    ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, before, _NSIG / 8);
}

void restore_signals(const sigset_t* mask) { ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, mask, nullptr, _NSIG / 8); }

}  // namespace

signals_held::signals_held() { block_every_signal(&saved_); }

// The mask the program had, not an empty one: a signal it was started
// with blocked stays blocked.
signals_held::~signals_held() { restore_signals(&saved_); }

rename_lock::rename_lock(const place& where, bool exclusive)
{
    int fd = ::open(where.directory.empty() ? "." : where.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    handle_ = fd;
    // Held for two renames only; a holder that is stopped, not ended, is
    // not waited for longer than a record lock.
    bounded_wait wait;
    while (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        if (!wait.pause(1)) return;
    }
}

rename_lock::~rename_lock()
{
    if (handle_ >= 0) ::close(handle_);
}

void pause_milliseconds(int milliseconds)
{
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

void remove_if_interrupted(const std::optional<place>& where)
{
    signals_held held;
    install_handler();
    removing_on_stop = 0;
    struct stat info;
    if (where && ::lstat(where->path().c_str(), &info) == 0) {
        *removed_on_stop = where->path();
        removed_on_stop_device = info.st_dev;
        removed_on_stop_inode = info.st_ino;
        removing_on_stop = 1;
    }
}

// Held also: Ctrl-Z, which would leave the GIF's name empty for as long as
// the run stays stopped.  Nested holds give back the outermost one's mask.
namespace {
sigset_t mask_before_hold;
int holds = 0;
}  // namespace

interruptions_held::interruptions_held()
{
    sigset_t before;
    block_every_signal(&before);
    if (holds++ == 0) mask_before_hold = before;
}

interruptions_held::~interruptions_held()
{
    if (--holds == 0) restore_signals(&mask_before_hold);
}

}  // namespace platform
