/*
 * Runs a child whose standard output is a pipe left unread until release() drains it and collects
 * the exit status. The destructor releases too; once output_ is -1, release() just returns the
 * stored status.
 */
#include "held_at_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

held_at_output::held_at_output(const std::string& program, const std::vector<std::string>& arguments,
                               spawn_options options)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    options.descriptors[1] = ends[1];
    options.files[1].clear();
    child_ = spawn(program, arguments, options);
    ::close(ends[1]);
    output_ = ends[0];
}

held_at_output::~held_at_output() { release(); }

int held_at_output::release()
{
    if (output_ >= 0) {
        char buffer[65536];
        // End of file comes only when no write end is open, so the constructor closes its own.
        while (::read(output_, buffer, sizeof buffer) > 0) {}
        ::close(output_);
        output_ = -1;
        status_ = wait_for_end(child_);
    }
    return status_;
}

}  // namespace test_support
