// The test support's spawner, on the shell: what every end-to-end test
// relies on it for.
#include "scratch.h"
#include "spawn.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using namespace test_support;

TEST(spawn, the_child_gets_its_directory_descriptors_environment_and_arguments)
{
    struct row {
        const char* name;
        std::string script;          // run by sh -c, its output in the file "out"
        // Empty stands for the scratch directory's own path, which is known only once the row
        // runs.
        std::string expected;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*set)(spawn_options&);
    };
    const row rows[] = {
        {"the directory", "pwd -P > out", "", [](spawn_options&) {}},
        {"a variable added", "printf %s \"$KIT_SPAWN\" > out", "added",
         [](spawn_options& o) { o.environment["KIT_SPAWN"] = "added"; }},
        {"a variable taken out", "printf %s \"${HOME-unset}\" > out", "unset",
         [](spawn_options& o) { o.unset.push_back("HOME"); }},
        {"standard input from a file", "cat > out", "fed", [](spawn_options& o) { o.files[0] = "in"; }},
        {"standard output closed", "{ echo lost; } 2>/dev/null; printf %s $? > out", "1", [](spawn_options& o) { o.closed = {1}; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new directory for each row, so an "out" left by one row cannot satisfy the next.
        scratch_dir dir;
        write_file(dir / "in", "fed");
        spawn_options options;
        options.directory = dir.path();
        r.set(options);
        // The script's relative names "in" and "out" work because the child changes directory
        // before it opens files or starts the shell.
        EXPECT_EQ(wait_for_end(spawn("/bin/sh", {"-c", r.script}, options)), 0);
        char here[4096];
        // pwd -P prints the path with symbolic links resolved, so the expected path is resolved as
        // well, and given the newline pwd adds.
        ASSERT_NE(::realpath(dir.path().c_str(), here), nullptr);
        EXPECT_EQ(read_file(dir / "out"), r.expected.empty() ? std::string(here) + "\n" : r.expected);
    }
}

TEST(spawn, arguments_made_in_the_child_hold_its_own_process_id)
{
    scratch_dir dir;
    spawn_options options;
    options.directory = dir.path();
    options.files[1] = dir / "out";
    options.arguments_in_child = [] {
        // The shell takes the first word after the script as $0, so the script prints the id
        // computed in the child. It must equal the id that spawn returned to the parent.
        return std::vector<std::string>{"-c", "printf %s \"$0\"", std::to_string(::getpid())};
    };
    pid_t child = spawn("/bin/sh", {}, options);
    EXPECT_EQ(wait_for_end(child), 0);
    EXPECT_EQ(read_file(dir / "out"), std::to_string(child));
}

TEST(spawn, the_end_is_the_status_or_the_signal_and_a_second_wait_fails)
{
    pid_t child = spawn("/bin/sh", {"-c", "exit 7"});
    EXPECT_EQ(wait_for_end(child), 7);
    // Nothing left to wait for: an answer, not a wait for ever.
    EXPECT_EQ(wait_for_end(child), -1);
    // The shell kills itself, so the signal is reported as 137.
    EXPECT_EQ(wait_for_end(spawn("/bin/sh", {"-c", "kill -9 $$"})), 128 + 9);
    // spawn still returns a process id here; the failed execve shows only in the child's status.
    EXPECT_EQ(wait_for_end(spawn("/nonexistent/program", {})), 127);
    // The missing directory ends the child before the shell is started, hence 125 and not the 0 of
    // true.
    spawn_options nowhere;
    nowhere.directory = "/nonexistent";
    EXPECT_EQ(wait_for_end(spawn("/bin/sh", {"-c", "true"}, nowhere)), 125);
}
