/*
 * Runs a program to its end through spawn(), with one poll loop serving up to three pipes, and
 * returns its status and output. The parent drops the child's pipe ends right after the spawn,
 * because a reader sees the end of a stream once no writer is left. The two factories return hooks
 * for in_child, which report failure by exit status 125.
 */
#include "run.h"
#include "spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

run_result run(const std::string& program, const std::vector<std::string>& arguments,
               const run_options& options)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe(in_pipe) || ::pipe(out_pipe) || ::pipe(err_pipe)) throw std::runtime_error("pipe");

    spawn_options spawning;
    spawning.directory = options.directory;
    spawning.environment = options.environment;
    spawning.unset = options.unset;
    spawning.in_child = options.in_child;
    if (options.input_file.empty())
        spawning.descriptors[0] = in_pipe[0];
    else
        spawning.files[0] = options.input_file;
    // With an output file nobody keeps the pipe's write end, so the loop reads its end at once and
    // result.out stays empty.
    if (options.output_file.empty())
        spawning.descriptors[1] = out_pipe[1];
    else
        spawning.files[1] = options.output_file;
    spawning.descriptors[2] = err_pipe[1];
    pid_t child = spawn(program, arguments, spawning);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    // Feed standard input while draining both outputs, so neither side blocks.
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t fed = 0;
    int in_fd = in_pipe[1];
    if (options.input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    } else {
        ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    run_result result;
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    time_t deadline = ::time(nullptr) + options.timeout_seconds;
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int count = 0;
        if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
        int ready = ::poll(fds, count, 1000);
        if (ready < 0) continue;
        // The poll waits a second at most, so the limit is noticed even when the program is
        // silent. The killed child is still reaped below, giving 128 + 9 = 137.
        if (::time(nullptr) > deadline) {
            ::kill(child, SIGKILL);
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t put = ::write(in_fd, options.input.data() + fed, options.input.size() - fed);
                if (put > 0) fed += static_cast<std::size_t>(put);
                // A failed write, such as EPIPE from a program that stopped reading, ends the
                // feeding but not the run: its outputs are still drained.
                if (put < 0 || fed == options.input.size()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
            if (got > 0) {
                sink.append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    if (in_fd >= 0) ::close(in_fd);
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    result.status = wait_for_end(child);
    return result;
}

std::function<void()> as_user(unsigned user, unsigned group)
{
    return [user, group] {
        // The user changes last, since setgroups and setgid are refused once root is given up.
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(125);
    };
}

std::function<void()> file_size_limit(std::int64_t bytes)
{
    return [bytes] {
        ::signal(SIGXFSZ, SIG_DFL);
        // The hard limit goes down with the soft one, so an unprivileged program cannot raise it
        // again.
        rlimit value{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        if (::setrlimit(RLIMIT_FSIZE, &value) != 0) ::_exit(125);
    };
}

}  // namespace test_support
