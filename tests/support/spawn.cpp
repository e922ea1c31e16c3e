/*
 * Builds the environment and argument list in the parent, forks, and has the child arrange its
 * directory, descriptors and signals before execve. The order of the child's steps matters, since
 * later ones rely on earlier ones. After the fork a failure can reach the caller only as an exit
 * status, which wait_for_end returns.
 */
#include "spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace test_support {

namespace {

// The pointers refer into the strings, so the vector must stay alive and unchanged until execve;
// the null ends the list as execve requires.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The first word becomes the file to execute. execve does not search PATH, so that word has to be
// a path.
std::vector<std::string> command(const std::string& program, const std::vector<std::string>& prefix,
                                  const std::vector<std::string>& arguments)
{
    std::vector<std::string> strings = prefix;
    strings.push_back(program);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    return strings;
}

}  // namespace

pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const spawn_options& options)
{
    // Everything is made before the fork: a child of a test with several
    // threads may only make system calls, unless a caller's hook says more.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        // Our entry is dropped when a new value is given, so no name appears twice. A name both
        // unset and given a value ends up with the value, as those are added afterwards.
        bool drop = options.environment.count(key) > 0;
        for (auto& name : options.unset) drop = drop || name == key;
        if (!drop) env_strings.push_back(entry);
    }
    for (auto& [key, value] : options.environment) env_strings.push_back(key + "=" + value);
    std::vector<char*> envp = pointers_to(env_strings);
    std::vector<std::string> argv_strings = command(program, options.prefix, arguments);
    std::vector<char*> argv = pointers_to(argv_strings);

    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child > 0) return child;

    // Done before the files are opened, so their relative names are taken from the new directory.
    // _exit skips the exit handlers and stream buffers copied from the parent.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(125);
    for (int standard = 0; standard < 3; ++standard) {
        int given = options.descriptors[standard];
        if (given < 0 && !options.files[standard].empty()) {
            int how = standard == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
            given = ::open(options.files[standard].c_str(), how, 0644);
            if (given < 0) ::_exit(125);
        }
        if (given >= 0 && given != standard && ::dup2(given, standard) < 0) ::_exit(125);
    }
    for (int standard : options.closed) ::close(standard);
    // The signals as a shell leaves them for a program it starts.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // The hook runs while our other descriptors are still open, so it may use them; they are
    // closed next.
    if (options.in_child) options.in_child();
    if (::close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    // Comes after the hook because the hook may fork, and the process id wanted is that of the
    // process that calls execve. New strings invalidate the old pointers, so argv is rebuilt too.
    if (options.arguments_in_child) {
        argv_strings = command(program, options.prefix, options.arguments_in_child());
        argv = pointers_to(argv_strings);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

int wait_for_end(pid_t child)
{
    int status = 0;
    // Without WUNTRACED a stopped child does not end the wait, so a status that is not an exit is
    // a signal: SIGKILL gives 128 + 9 = 137.
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace test_support
