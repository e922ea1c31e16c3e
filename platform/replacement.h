// The rewrite of a GIF: a new copy written beside it and put in its place
// in one step, so that the GIF's name always holds a whole GIF, and a
// status 0 means the change is on the disk.
#pragma once

#include "file.h"
#include "names.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// How a replacement ended; each failure leaves the file as it was.
enum class replace_result {
    done,
    not_created,          // no copy can be made in the directory
    owner_not_given,      // as root, the copy could not be given the owner
    access_not_given,     // the access ACL or an extended attribute could not go with it
    not_named,            // the copy could not take its name for the swap
    not_closed,           // the copy's close failed
    changed,              // the file was replaced or changed meanwhile, and is left so
    not_put_aside,        // the swap failed, or the file could not go to the aside name
    not_put_in,           // the copy could not take the file's name; the file went back
    not_durable,          // swapped, but the directory did not reach the disk
};

// The new copy of a file that a rewrite writes and then puts in the
// file's place in one step, so that the file's name always holds a whole
// file.  Where the file system allows, the copy has no name until the
// swap: a run that ends any way before it, killed or not, leaves nothing.
// Elsewhere it is created exclusively under the first free name that
// `name_for` gives and a stop removes it.  One object owns the copy from
// its creation on: destroyed without a swap, it removes the copy, and only
// where the copy's name still holds the copy.
class replacement {
public:
    enum class purpose { copy, aside };
    // Each call gives the next name to try in the file's directory; empty
    // when there is none left.
    using namer = std::function<std::string(purpose)>;

    replacement(const place& original, namer name_for);
    ~replacement();
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;

    // The copy, open for writing, private to this user until it has the
    // original's rights; not open when no copy can be made (a hint says why).
    file create();
    // Gives the copy the original's owner and group (as root), mode, access
    // ACL and extended attributes; a right that cannot go with the picture
    // fails the run rather than leave the copy more open than the original.
    replace_result give_access(file& copy, const file& original);
    // The copy, flushed to the disk, in the original's place: the copy is
    // named, closed, then `unchanged` is asked (the last checks), and the two
    // are exchanged in one step where the system can; the name put aside
    // must hold the original, or the exchange is undone.  Then the original
    // goes and the directory is flushed.  Signals wait meanwhile.
    replace_result commit(file& copy, file& original, const std::function<bool()>& unchanged);
    // The directory's flush is left to the caller, who makes one for
    // several rewrites there (flush_directory): commit() then ends with
    // the new file in place, on the disk, but its name not yet sure to be.
    void leave_directory_flush() { flush_directory_ = false; }

private:
    replace_result put_in_by_renames(file& original);

    place original_;
    namer name_for_;
    std::intptr_t directory_ = -1;   // the directory, where the system opens one
    std::string copy_entry_;         // the copy's name, once it has one
    std::string aside_entry_;
    std::optional<file_identity> copy_identity_;
    bool named_ = false;             // the copy's name holds the copy
    bool armed_ = false;             // a stop removes the named copy
    bool flush_directory_ = true;
    // Removes the named copy, where its name still holds it.
    void take_back();
};

// Puts the names of a place's directory on the disk, the renames made
// there last among them; true where the system keeps them without being
// asked.
bool flush_directory(const place& where);

// A short lock on the renames in a file's directory: a swap holds it
// exclusively across its two renames, and a run that finds its file missing
// takes it shared to wait out a swap in progress there.  Where a system has
// no such lock it does nothing.
class rename_lock {
public:
    rename_lock(const place& where, bool exclusive);
    ~rename_lock();
    rename_lock(const rename_lock&) = delete;
    rename_lock& operator=(const rename_lock&) = delete;

private:
    std::intptr_t handle_ = -1;
};

}  // namespace platform
