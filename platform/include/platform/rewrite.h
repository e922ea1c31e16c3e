// The rewrite of a file: a whole new copy written beside it and put in its
// place in one step, so that the file's name always holds a whole file.
// One object owns the whole of it, from the open to the end: the file with
// its lock and what tells a change by another program (its stamp, a read
// lease, a digest of its bytes), the copy with its short-lived name, and
// the stop handler's hold on that name.  Status 1 of a program means the
// name holds the old file; a commit that succeeds means the new file is in
// and on the disk, with nothing left beside it (or the leftover named).
// Each system builds it in its own half, to the same rules.
#pragma once

#include "platform/names.h"
#include "platform/streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Where a rewrite stopped.  After every step but `done` the file's name
// holds the file as it was, unless `stranded` says where a file is.
enum class rewrite_step {
    done,
    not_opened,         // no such file, or one that cannot be read (its hints say why)
    busy,               // another run held the file past the wait
    replaced,           // the name went on holding new files
    not_created,        // no copy could be made in the directory
    not_flushed,        // the copy could not be brought to the disk
    not_closed,         // the copy's close failed
    owner_not_given,    // the copy could not be given the owner or group without widening access
    access_not_given,   // the mode, access ACL or an extended attribute could not go with it
    ambiguous,          // another entry matches the name ignoring case (its hint names it)
    changed,            // the file was replaced or changed meanwhile, and is left so
    not_named,          // the copy could not take a name for the swap
    not_put_aside,      // the swap failed before the file left its name
    not_put_in,         // the copy could not take the file's name; the file went back
    not_durable,        // the directory did not reach the disk; the swap was undone
};

// One failure, whole: the step, the system's reason in words ("no space
// left on device"), the entries of the file's directory it concerns, and
// what the open or the last check met on the way.
struct rewrite_failure {
    rewrite_step step = rewrite_step::done;
    std::string reason = {};
    std::string copy_entry = {};   // the name the copy had, or was to have
    std::string aside_entry = {};  // the name the file was to go to, where the swap sets it aside by name
    // After a double fault: the entry that holds a file the run could
    // neither put back nor remove, for the operator.
    std::string stranded = {};
    hints met = {};
    explicit operator bool() const { return step != rewrite_step::done; }
};

class rewrite {
public:
    // The copy's names are `stem` and a counter from 0 ("gc1234." gives
    // gc1234.0, then gc1234.1 where that is taken), in the file's
    // directory; at most `most_names` are tried.
    static constexpr unsigned most_names = 0xFFFF;
    explicit rewrite(std::string stem);
    // Without a commit: the copy goes, by identity, never by name alone;
    // then the file and its lock.
    ~rewrite();
    rewrite(const rewrite&) = delete;
    rewrite& operator=(const rewrite&) = delete;

    // 1. A file rewritten from its own bytes (a GIF): opened under the
    //    lock that keeps other runs out, at the name it is found at once
    //    another run's swap is done.  Read through input(), large pieces
    //    at a time.
    //    `before_waiting` is called once where another run holds the lock,
    //    before it is waited for: a batch lets its own waiting rewrites go
    //    there, which may be the ones that hold it.
    rewrite_failure open(std::string_view dos_name, const std::function<void()>& before_waiting = {});
    // Or a small file replaced whole (pixnote.sdi), which need not exist:
    //    a symbolic link of that name is replaced itself, never written
    //    through.  The copy is made at once, so that what passes here can
    //    be stored: the copy where the store makes it, and a directory
    //    that lets this user replace the file there.
    rewrite_failure open_whole(std::string_view dos_name);

    input_stream& input() { return input_; }
    // Where the file is: the commit acts on this place, never on the name
    // resolved again.
    const place& where() const { return where_; }

    // 2. The copy, written through output().
    rewrite_failure create_copy();
    output_stream& output() { return output_; }
    // Why the copy's last write, flush or close failed, in the system's
    // words; empty when none did.
    std::string copy_failure_reason() const;

    // 3. The copy in the file's place: flushed to the disk, given the
    //    file's owner, group, mode and attributes, the last checks, the
    //    swap, the directory flushed, the old file removed.  Signals wait
    //    meanwhile.  With `later` the directory's flushes are the caller's
    //    (one flush_directory() for several rewrites there): finish() ends
    //    each rewrite after the first, removal_flushed() after the second.
    //    Signals wait until the rewrite is let go, so that a stop comes
    //    after the program has said how it went.
    enum class directory_flush { now, later };
    rewrite_failure commit(directory_flush flush = directory_flush::now);
    // After commit(later): whether the directory reached the disk (a
    // failure of flush_directory(), or none).  When it did, the old file
    // goes; when not, the swap is undone (not_durable).
    rewrite_failure finish(const rewrite_failure& flush_failure);
    // After finish(): whether the directory's second flush took the old
    // file's removal to the disk; where not, the entry is a leftover.
    void removal_flushed(const rewrite_failure& flush_failure);

    // The batch form's group: a rewrite whose copy is written may wait,
    // uncommitted, for the others of its group, where its copy has no name
    // yet and it holds little memory.  flush_copies() then brings all their
    // copies to the disk in one step, where the system can, before each is
    // committed; each commit then flushes no copy of its own.
    bool can_wait() const;
    // Says that the rewrite waits now: it holds no lease meanwhile (no
    // other program waits on it), and the bytes it read decide at the swap.
    void wait_for_group();
    static void flush_copies(std::span<rewrite* const> group);
    // Each directory the group's rewrites swapped in (or removed an old
    // file in), flushed once through the rewrite's own handle on it: one
    // failure a rewrite, in the group's order (none for the others).
    static std::vector<rewrite_failure> flush_directories(std::span<rewrite* const> group);
    // The file being rewritten, once open.
    std::optional<file_identity> identity() const;
    // How many rewrites may wait at once, each holding its files open.
    static std::size_t most_waiting();

    // After a good commit: the entry still holding the old file, which
    // could not be removed, and why; empty when it went.
    const std::string& leftover() const { return leftover_; }
    const std::string& leftover_reason() const { return leftover_reason_; }
    // After a good commit: the new file is this user's, not the old one's
    // owner's (a user who does not own the picture rewrote it), for the
    // program to say.
    bool owner_changed() const { return owner_changed_; }
    // Whether `other` reads the copy itself (a comment file named as it).
    bool is_copy(const input_stream& other) const;

    // Each system's state, private to its half.
    struct state;

private:
    std::string stem_;
    place where_;
    input_stream input_;
    output_stream output_;
    std::string leftover_;
    std::string leftover_reason_;
    bool owner_changed_ = false;
    std::unique_ptr<state> state_;
};


}  // namespace platform
