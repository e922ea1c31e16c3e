// The file class's portable half: ownership of the handle and the lock's
// bookkeeping; the system's half does the calls (internal.h).
#include "internal.h"
#include "platform/rewrite.h"

namespace platform {

file::~file()
{
    if (handle_ >= 0) (void)system_file::close(handle_);
}

file::file(file&& other) noexcept
    : handle_(other.handle_), why_(other.why_), lock_why_(other.lock_why_), error_(other.error_),
      written_(other.written_), behind_from_(other.behind_from_), waited_to_(other.waited_to_)
{
    other.handle_ = -1;
    other.behind_from_ = -1;
}

file& file::operator=(file&& other) noexcept
{
    if (this != &other) {
        if (handle_ >= 0) (void)system_file::close(handle_);
        handle_ = other.handle_;
        why_ = other.why_;
        lock_why_ = other.lock_why_;
        error_ = other.error_;
        written_ = other.written_;
        behind_from_ = other.behind_from_;
        waited_to_ = other.waited_to_;
        other.handle_ = -1;
        other.behind_from_ = -1;
    }
    return *this;
}

file system_access::adopt(std::intptr_t handle)
{
    file result;
    result.handle_ = handle;
    return result;
}

file system_access::refused(open_failure why)
{
    file result;
    result.why_ = why;
    return result;
}

bool file::lock(std::int64_t offset, std::int64_t length)
{
    lock_why_ = handle_ < 0 ? lock_failure::other : system_file::lock_region(handle_, true, offset, length);
    return lock_why_ == lock_failure::none;
}

bool file::unlock(std::int64_t offset, std::int64_t length)
{
    return handle_ >= 0 && system_file::lock_region(handle_, false, offset, length) == lock_failure::none;
}

bool file::close()
{
    if (handle_ < 0) return true;
    std::intptr_t handle = handle_;
    handle_ = -1;
    if (system_file::close(handle)) return true;
    error_ = system_file::error_now();
    return false;
}

std::string file::failure_reason() const { return error_ ? system_file::reason(error_) : std::string(); }

std::string next_copy_name(bool whole, unsigned& tries, const std::string& stem, const std::string& whole_entry)
{
    if (whole) {
        if (tries >= static_cast<unsigned>(system_file::most_replacement_names)) return {};
        return system_file::replacement_name(whole_entry, static_cast<int>(tries++));
    }
    static unsigned next = 0;
    if (tries >= rewrite::most_names) return {};
    ++tries;
    const unsigned number = next;
    next = (next + 1) % rewrite::most_names;
    return stem + std::to_string(number);
}

}  // namespace platform
