// A program run on a pseudo-terminal, driven as an operator would drive it:
// a key is sent only once the program has put the terminal out of canonical
// mode, and its output is collected until the screen has been quiet for a
// moment.
#pragma once

#include <termios.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct session_options {
    // Bytes typed before the program starts, as keys typed ahead of it.
    std::string typeahead;
    // The program runs as a shell with job control runs it: in a process
    // group of its own in the terminal's foreground, under a parent of the
    // same session, so a stop signal stops it.  Without this the program
    // leads its own session, where the system ignores stop signals.
    bool job_control = false;
    // Variables taken out of ours.  TERM is xterm unless `environment`
    // or this says otherwise, so a run does not depend on where the
    // tests are run.
    std::vector<std::string> unset;
};

class terminal_session {
public:
    // Starts `program` with `arguments` in `directory`, its standard
    // streams on a new 80x25 terminal, `environment` added to ours.
    terminal_session(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory, const std::map<std::string, std::string>& environment,
                     const session_options& options = {});
    ~terminal_session();
    terminal_session(const terminal_session&) = delete;
    terminal_session& operator=(const terminal_session&) = delete;

    // Waits until the program reads keys raw; false if it never does.
    bool wait_for_raw_mode(int timeout_milliseconds = 10000);
    void send(const std::string& keys);
    // Everything the program writes until `silence_milliseconds` pass
    // without output (or the program has ended and all is read).
    std::string collect(int silence_milliseconds = 250);
    // Everything the program writes until `wanted` has come (or 20 s have
    // passed, or the program has ended), and what follows it until the
    // screen has been quiet for `silence_milliseconds`.
    std::string collect_through(const std::string& wanted, int silence_milliseconds = 100);
    // The exit status, or nothing if the program still runs after the wait.
    std::optional<int> wait_for_exit(int timeout_milliseconds = 5000);

    // Sends the program a signal, as `kill` from another terminal would.
    void signal(int signal_number);
    // Waits until the program is stopped (or, with false, runs again).
    bool wait_for_stopped(bool stopped = true, int timeout_milliseconds = 5000);

    // The terminal's modes as the program found them, and as they are now.
    const termios& initial_mode() const { return initial_; }
    termios current_mode() const;

private:
    int master_ = -1;
    int slave_ = -1;   // kept open so the terminal's modes can be read after the end
    pid_t child_ = -1;
    pid_t program_ = -1;   // the child itself, or its child under job control
    std::optional<int> status_;
    termios initial_{};
};

// True when the modes that raw input changes are the same in both.
bool same_modes(const termios& a, const termios& b);

// A locale of a character set that is neither UTF-8 nor ASCII, made once
// per test run with localedef (the system need not have it installed): the
// LOCPATH to run a program with and the locale's name, en_US.ISO-8859-1.
// Nothing when localedef or the locales' sources (Debian's package
// `locales`) are missing.
struct made_locale {
    std::string locpath;
    std::string name;
};
std::optional<made_locale> iso_8859_1_locale();

}  // namespace test_support
