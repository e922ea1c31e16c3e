// Files as the programs open them: by handle, binary, regular files only,
// shared with every other opener as DOS's deny-none sharing shares them,
// with byte-range locks that wait for another node's but not for ever.  A
// file the kit changes whole (a GIF, pixnote.sdi) goes through a rewrite
// (rewrite.h).
#pragma once

#include "platform/hints.h"
#include "platform/names.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct system_access;

// Why an open failed: `missing` when no file has the name (its drive not
// mapped included); `other` for the rest, a file that is there but
// refused (the open's hints say why).
enum class open_failure { none, missing, other };

enum class lock_failure { none, held_elsewhere, other };

// Which file an open handle or a name is: the device and inode on Linux,
// the volume serial number and file index on Windows.  Two names, or a
// name and a handle, are one file when their identities are equal.
struct file_identity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const file_identity&) const = default;
};

// What any write to a file, or a change of its attributes, alters: its
// length and its times of last change.  Equal stamps taken at two moments
// mean no one changed the file in between.
struct file_stamp {
    std::int64_t length = 0;
    std::int64_t modified = 0;   // in the system's own units
    std::int64_t changed = 0;
    bool operator==(const file_stamp&) const = default;
};

// An open file, by handle; closed when it goes out of scope.  All transfers
// are binary; text translation belongs to output_stream.  Every open takes
// regular files only: a FIFO, a device, a socket or a directory is refused
// without waiting on it (a FIFO with no writer would hold the run for ever,
// a device such as /dev/zero never ends).
class file {
public:
    file() = default;
    ~file();
    file(file&& other) noexcept;
    file& operator=(file&& other) noexcept;
    file(const file&) = delete;
    file& operator=(const file&) = delete;

    static file open_read(std::string_view dos_name, name_use use = name_use::change);
    // A file found already; `dos_name` is the name its hints show.
    static file open_read(const place& where, std::string_view dos_name = {});
    // Read and write, sharing with every other opener (deny-none).
    static file open_read_write(std::string_view dos_name);

    bool is_open() const { return handle_ >= 0; }
    // Why the last open of this object failed, and what it met that the
    // DOS view hides (the system's reason, a drive not mapped, a name that
    // needs quotes), for the program to say.
    open_failure why() const { return why_; }
    const hints& open_hints() const { return met_; }

    // Reads up to `size` bytes; the count read, 0 at end of file, -1 on error.
    long read(void* data, std::size_t size);
    // Writes all `size` bytes; false when not all of them were written.
    bool write(const void* data, std::size_t size);
    // A piece of what a stream writes in one go (the streams' own).
    struct chunk {
        const void* data;
        std::size_t size;
    };
    bool seek(std::int64_t offset);   // from the start of the file
    std::int64_t position();          // -1 on error
    std::int64_t length();            // -1 on error
    bool flush_to_disk();
    // Whether both are one file (the same file, not the same bytes).
    bool same_file_as(const file& other) const;
    // Whether `where` holds this very file now.
    bool is_at(const place& where) const;
    // Byte-range lock for writing, and its release.  A lock held on these
    // bytes through another open of the file is waited for up to
    // lock_wait_milliseconds (this_process.h); then lock() fails with
    // why_not_locked() == held_elsewhere.  The lock belongs to this open
    // file, not to the process, so closing another handle of the same file
    // does not drop it.
    bool lock(std::int64_t offset, std::int64_t length);
    bool unlock(std::int64_t offset, std::int64_t length);
    // Why the last lock() of this object failed.
    lock_failure why_not_locked() const { return lock_why_; }
    // The identity of the open file, or nothing when the system cannot say.
    std::optional<file_identity> identity() const;
    // The open file's stamp now, or nothing when the system cannot say.
    std::optional<file_stamp> stamp() const;
    // Reads up to `size` bytes at `offset`, as read() does; the position
    // for read() is not kept.
    long read_at(void* data, std::size_t size, std::int64_t offset);
    // One write of up to `size` bytes at `offset`: the count written (fewer at a size limit or a full disk), or -1.
    long write_at(const void* data, std::size_t size, std::int64_t offset);
    // Has the file's data reach the disk (its times may follow later).
    bool flush_data_to_disk();
    // Checked close; a second close does nothing and succeeds.
    bool close();
    // Why the last read, write, flush or close of this file failed, in the
    // system's words ("no space left on device"); empty when none did.
    std::string failure_reason() const;

private:
    friend struct system_access;

    // Writes all the chunks, in order, in as few calls as the system
    // allows (system_access::write_chunks, for the streams).
    bool write_chunks(const chunk* chunks, std::size_t count);

    std::intptr_t handle_ = -1;
    open_failure why_ = open_failure::none;
    lock_failure lock_why_ = lock_failure::none;
    int error_ = 0;           // the system's error of the last call that failed
    // A file written whole from its start (a rewrite's copy) is sent to the
    // disk behind its writes, on Linux: the bytes written, and from where
    // they have not yet been sent; -1 for every other file.
    std::int64_t written_ = 0;
    std::int64_t behind_from_ = -1;
    std::int64_t waited_to_ = 0;
    int behind_error_ = 0;    // the error of a write sent behind, for the flush
    hints met_;
    void note_written(std::size_t size);
};

// A file read block by block from its end down, as a search from the
// newest record reads it.  The system reads ahead of a file read forwards,
// not of one read backwards: once a block has to come from the disk, the
// reader has the system bring in the megabytes below it, where the system
// can be asked, and the blocks below are then read from memory.  A file the
// system holds in memory is read without asking, which would cost a look
// at every page for nothing.
class backward_reader {
public:
    // From `end` (the file's length as last taken) down to `start`: below
    // it nothing is read, nor asked for.
    backward_reader(file& source, std::int64_t start, std::int64_t end)
        : source_(source), start_(start), asked_down_to_(end)
    {
    }
    // `size` bytes at `position`, all of them; false on a read error or
    // where the file ends first.
    bool read(std::int64_t position, void* data, std::size_t size);

private:
    void ask_ahead(std::int64_t position, std::int64_t end);

    file& source_;
    std::int64_t start_;
    bool from_disk_ = false;
    std::int64_t asked_down_to_;   // where the bytes asked for begin
};

// The identity of the file that a DOS name holds now (a symbolic link
// followed, as an open follows it), or nothing when it names no file.
std::optional<file_identity> identity_of(std::string_view dos_name);

}  // namespace platform
