// The file class's portable half: ownership of the handle and the lock's
// bookkeeping; the system's half does the calls (internal.h).
#include "internal.h"
#include "platform/rewrite.h"

#include <algorithm>

namespace platform {

// A failure here has nowhere to go; a caller that must know whether the close succeeded calls
// close() first.
file::~file()
{
    if (handle_ >= 0) (void)system_file::close(handle_);
}

// The handle passes to the new object and the source is left at -1, so that the two destructors do
// not close it twice.
file::file(file&& other) noexcept
    : handle_(other.handle_), why_(other.why_), lock_why_(other.lock_why_), error_(other.error_),
      written_(other.written_), behind_from_(other.behind_from_), waited_to_(other.waited_to_),
      behind_error_(other.behind_error_), met_(std::move(other.met_))
{
    other.handle_ = -1;
    other.behind_from_ = -1;
}

file& file::operator=(file&& other) noexcept
{
    // Without this test a self-move would close the handle and then keep its stale number.
    if (this != &other) {
        if (handle_ >= 0) (void)system_file::close(handle_);
        handle_ = other.handle_;
        why_ = other.why_;
        lock_why_ = other.lock_why_;
        error_ = other.error_;
        written_ = other.written_;
        behind_from_ = other.behind_from_;
        waited_to_ = other.waited_to_;
        behind_error_ = other.behind_error_;
        met_ = std::move(other.met_);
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

// The handle keeps its default of -1, so is_open() is false and the caller turns to why() and
// open_hints().
file system_access::refused(open_failure why, hints met)
{
    file result;
    result.why_ = why;
    result.met_ = std::move(met);
    return result;
}

// With no open handle this fails as `other` without asking the system. The result is kept for
// why_not_locked(); unlock() leaves that record alone.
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
    // Cleared before the system call, so that even after a failed close neither a second close()
    // nor the destructor uses a number the system may have given to another file.
    handle_ = -1;
    if (system_file::close(handle)) return true;
    error_ = system_file::error_now();
    return false;
}

std::string file::failure_reason() const { return error_ ? system_file::reason(error_) : std::string(); }

// Finds the name afresh on each turn, since a swap by another node can take the entry away between
// locate and open. `misses` is the caller's and carries over from call to call; `failure` is set
// just when nothing is returned.
std::optional<found_for_rewrite> open_for_rewrite(std::string_view dos_name, bounded_wait& looking, int& misses,
                                                  const std::function<void(const place&)>& wait_for_swap,
                                                  rewrite_failure& failure)
{
    constexpr int most_misses = 50;
    for (;;) {
        hints met;
        std::optional<place> found = locate(dos_name, met);
        file opened;
        if (found) opened = file::open_read(*found, dos_name);
        if (opened.is_open()) return found_for_rewrite{std::move(*found), std::move(opened)};
        // The order matters: a miss is counted only when the name was found but the open then said
        // `missing`. Starting from 0, the first 49 misses may be retried while time is left, and
        // the 50th gives up.
        if (!found || opened.why() != open_failure::missing || ++misses == most_misses || looking.over()) {
            failure = {rewrite_step::not_opened};
            failure.met = std::move(met);
            failure.met.add(opened.open_hints());
            return std::nullopt;
        }
        if (wait_for_swap) wait_for_swap(*found);
        looking.pause(1);
    }
}

// An empty result means the names are used up. `tries` counts the names handed out, and for a
// whole entry it also picks the name.
std::string next_copy_name(bool whole, unsigned& tries, const std::string& stem, const std::string& whole_entry)
{
    if (whole) {
        if (tries >= static_cast<unsigned>(system_file::most_replacement_names)) return {};
        return system_file::replacement_name(whole_entry, static_cast<int>(tries++));
    }
    // Shared by all calls, so a new rewrite goes on from the last number instead of trying the
    // same names again: after stem + "7" the next call gives "8", even with `tries` back at 0.
    static unsigned next = 0;
    if (tries >= rewrite::most_names) return {};
    ++tries;
    const unsigned number = next;
    next = (next + 1) % rewrite::most_names;
    return stem + std::to_string(number);
}

namespace {

// What is asked for ahead of the reader, in steps of this many: fewer,
// larger requests than a block's.
constexpr std::int64_t ahead_bytes = 16 << 20;
constexpr std::int64_t step_bytes = 4 << 20;

}  // namespace

// Takes what memory holds first. The first block that falls short sets from_disk_ for good, and
// from then on reads skip the memory attempt. On false, `data` may be partly filled.
bool backward_reader::read(std::int64_t position, void* data, std::size_t size)
{
    auto* at = static_cast<unsigned char*>(data);
    std::size_t held = 0;
    if (!from_disk_) {
        long got = read_in_memory(source_, at, size, position);
        held = got > 0 ? static_cast<std::size_t>(got) : 0;
        from_disk_ = held < size;
    }
    if (from_disk_) ask_ahead(position, position + static_cast<std::int64_t>(size));
    position += static_cast<std::int64_t>(held);
    // One read may return less than asked, so it goes on until the block is full.
    for (std::size_t left = size - held; left > 0;) {
        long got = source_.read_at(at + held, left, position);
        if (got <= 0) return false;
        held += static_cast<std::size_t>(got);
        left -= static_cast<std::size_t>(got);
        position += got;
    }
    return true;
}

// With start_ 0, asked_down_to_ at 100 MB and a block from 90 to 91 MB, it asks for 74 to 91 MB. A
// block at 89 MB then asks for nothing, being 1 MB further down; one at 86 MB asks for 70 to 74
// MB.
void backward_reader::ask_ahead(std::int64_t position, std::int64_t end)
{
    std::int64_t wanted = std::max<std::int64_t>(start_, position - ahead_bytes);
    if (wanted >= asked_down_to_) return;
    // A step under 4 MB waits for later reads, except when it reaches start_, below which no
    // further step could take it in.
    if (asked_down_to_ - wanted < step_bytes && wanted > start_) return;
    std::int64_t top = std::min(asked_down_to_, end);
    if (top > wanted) will_read(source_, wanted, top - wanted);
    asked_down_to_ = wanted;
}

}  // namespace platform
