/*
 * Runs a program on a pseudo-terminal and plays the person at the keyboard: keys are written to
 * the master side, output is read back from it, and terminal modes, stops and the exit are watched
 * by polling against deadlines. The session holds two process ids, child_ to wait for and program_
 * to signal, which differ under job control, where a session leader stands between the test and
 * the program. The slave side stays open here too, so output and modes can still be read after the
 * program has ended.
 */
#include "terminal_session.h"
#include "spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace test_support {

namespace {

// The monotonic clock keeps deadlines right when the system's time is changed. For example, 3 s
// and 250000000 ns give 3250.
long now_milliseconds()
{
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

}  // namespace

terminal_session::terminal_session(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& directory,
                                   const std::map<std::string, std::string>& environment,
                                   const session_options& options)
{
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    // The terminal's own newline translation is switched off, so the bytes
    // compared are exactly the program's.
    termios mode;
    ::tcgetattr(slave_, &mode);
    mode.c_oflag &= ~ONLCR;
    ::tcsetattr(slave_, TCSANOW, &mode);
    ::tcgetattr(slave_, &initial_);
    // Waits in the terminal's input queue for the program.
    if (!options.typeahead.empty()) send(options.typeahead);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    spawn_options spawning;
    spawning.directory = directory;
    spawning.environment = environment;
    spawning.unset = options.unset;
    bool term_unset = false;
    for (const std::string& name : options.unset) term_unset = term_unset || name == "TERM";
    // A test that neither sets nor unsets TERM gets a fixed value, so its result does not depend
    // on the terminal the suite is started from.
    if (!term_unset && !environment.count("TERM")) spawning.environment["TERM"] = "xterm";
    const int terminal = slave_;
    const bool job_control = options.job_control;
    // login_tty starts a new session with the slave as its controlling terminal and standard
    // descriptors. Under job control the process then forks: the leader stays in this hook until
    // it exits, while the job returns from it and becomes the program. The kernel discards
    // terminal stops such as SIGTSTP in an orphaned process group, so a job that is to stop needs
    // a parent in the same session but another group.
    spawning.in_child = [terminal, job_control, report] {
        if (::login_tty(terminal) != 0) ::_exit(125);
        pid_t job = 0;
        if (job_control) {
            job = ::fork();
            if (job < 0) ::_exit(125);
        }
        if (job > 0) {
            // The session's leader waits for its job as a shell does; the
            // job's stops do not end the wait.
            if (::write(report[1], &job, sizeof job) != sizeof job) ::_exit(125);
            int status = wait_for_end(job);
            ::_exit(status < 0 ? 125 : status);
        }
        // tcsetpgrp from a background group raises SIGTTOU, which would stop the job here, so it
        // is ignored around the call. The default is put back because an ignored signal stays
        // ignored in the program started next.
        if (job_control) {
            // A group of its own, made the terminal's foreground.
            ::setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN);
            ::tcsetpgrp(0, ::getpid());
            ::signal(SIGTTOU, SIG_DFL);
        }
    };
    child_ = spawn(program, arguments, spawning);
    ::close(report[1]);
    program_ = child_;
    // Blocks until the leader has sent the job's id. If the leader ends before that, the read
    // meets the end of the pipe and comes up short, which works because our own write end is
    // already closed.
    if (options.job_control && ::read(report[0], &program_, sizeof program_) != sizeof program_) {
        ::close(report[0]);
        throw std::runtime_error("the job's process id");
    }
    ::close(report[0]);
}

terminal_session::~terminal_session()
{
    // Once status_ is set the child has been reaped and its id may belong to another process, so
    // it must not be signalled.
    if (child_ > 0 && !status_) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
}

bool terminal_session::wait_for_raw_mode(int timeout_milliseconds)
{
    long deadline = now_milliseconds() + timeout_milliseconds;
    while (now_milliseconds() < deadline) {
        termios mode;
        // On Linux the master side reports the slave's settings. Leaving canonical mode is the
        // whole test; other flags are not looked at.
        if (::tcgetattr(master_, &mode) == 0 && !(mode.c_lflag & ICANON)) return true;
        ::usleep(2000);
    }
    return false;
}

void terminal_session::send(const std::string& keys)
{
    std::size_t sent = 0;
    while (sent < keys.size()) {
        ssize_t put = ::write(master_, keys.data() + sent, keys.size() - sent);
        if (put < 0 && errno == EINTR) continue;
        // The terminal may take part of the keys, so the loop goes on from what was accepted; an
        // interrupted write is retried.
        if (put <= 0) throw std::runtime_error("write to the terminal");
        sent += static_cast<std::size_t>(put);
    }
}

// Each arrival restarts the silence: with 200, reading ends after 200 ms without output. The 20 s
// cap stops a program that never falls quiet.
std::string terminal_session::collect(int silence_milliseconds)
{
    std::string out;
    long give_up = now_milliseconds() + 20000;
    for (;;) {
        pollfd ready{master_, POLLIN, 0};
        int got = ::poll(&ready, 1, silence_milliseconds);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || now_milliseconds() > give_up) break;
        char buffer[4096];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Searches all the output so far, so text split between two reads is still found. After 20 s
// without it the output is returned anyway, so the caller must check for the text itself.
std::string terminal_session::collect_through(const std::string& wanted, int silence_milliseconds)
{
    std::string out;
    long give_up = now_milliseconds() + 20000;
    while (out.find(wanted) == std::string::npos && now_milliseconds() < give_up) {
        pollfd ready{master_, POLLIN, 0};
        int got = ::poll(&ready, 1, 100);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        if (got == 0) continue;
        char buffer[4096];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out + collect(silence_milliseconds);
}

// The status is kept, since a child can be reaped once; later calls return it at once. A timeout
// of 0 still checks once, and a child still running gives an empty result. Under job control the
// leader passes the job's status on: a job ended by signal 15 makes it exit with 143, the same
// value a direct child would give.
std::optional<int> terminal_session::wait_for_exit(int timeout_milliseconds)
{
    long deadline = now_milliseconds() + timeout_milliseconds;
    while (!status_) {
        int status;
        pid_t done = ::waitpid(child_, &status, WNOHANG);
        if (done == child_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (now_milliseconds() >= deadline) break;
        ::usleep(2000);
    }
    return status_;
}

void terminal_session::signal(int signal_number) { ::kill(program_, signal_number); }

bool terminal_session::wait_for_stopped(bool stopped, int timeout_milliseconds)
{
    long deadline = now_milliseconds() + timeout_milliseconds;
    for (;;) {
        // The state follows the command's name, which is in parentheses.
        std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name may itself hold a parenthesis, so the last one is sought: in "42 (a) b) T 1" it
        // is the one after b, and the state stands two places on. A process that is gone leaves
        // the line empty and counts as not stopped.
        std::size_t close = line.rfind(')');
        bool is_stopped = close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
        if (is_stopped == stopped) return true;
        if (now_milliseconds() >= deadline) return false;
        ::usleep(2000);
    }
}

termios terminal_session::current_mode() const
{
    termios mode{};
    ::tcgetattr(slave_, &mode);
    return mode;
}

// Of the control characters just VMIN and VTIME are compared, the two that govern reads outside
// canonical mode.
bool same_modes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

std::optional<made_locale> iso_8859_1_locale()
{
    // The static makes the attempt happen once per process, and a failure is remembered as well.
    // The process id in the directory's name keeps test programs running side by side apart.
    static const std::optional<made_locale> made = []() -> std::optional<made_locale> {
        std::string directory = (std::filesystem::temp_directory_path() /
                                 ("kit-locale-" + std::to_string(::getpid()))).string();
        made_locale locale{directory, "en_US.ISO-8859-1"};
        std::string command = "localedef -i en_US -f ISO-8859-1 '" + directory + "/" + locale.name +
                              "' >/dev/null 2>&1";
        std::filesystem::create_directories(directory);
        if (std::system(command.c_str()) != 0) {
            std::filesystem::remove_all(directory);
            return std::nullopt;
        }
        // Gone when the test program ends.
        static const std::string to_remove = directory;
        // The handler can capture nothing, hence the static path. It is constructed before the
        // handler is registered, so at exit it is destroyed after the handler has run.
        std::atexit([] { std::filesystem::remove_all(to_remove); });
        return locale;
    }();
    return made;
}

}  // namespace test_support
