// The rewrite on Windows: a copy made exclusively beside the file under the
// run's stem, which a stop removes only while its name still holds it, and
// the system's replace-file call, which puts the copy in the file's place,
// sets the old file aside under a backup name and gives the copy the file's
// security descriptor.  A small file replaced whole (pixnote.sdi) goes in
// by one replacing move.  The file system keeps its own names on the disk:
// no directory is flushed.
#include "platform/ascii.h"
#include "../internal.h"
#include "platform/rewrite.h"
#include "failure.h"
#include "files.h"
#include "wide.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

namespace platform {

namespace {

constexpr int lock_retry_milliseconds = 10;
// Windows locks are mandatory: the rewrite lock lies far past the end of
// any GIF, so a reader (the board's download) never meets it.
constexpr DWORD rewrite_lock_offset_high = 0x40000000;

HANDLE handle_of(const file& opened) { return reinterpret_cast<HANDLE>(system_access::handle(opened)); }

// The one-run-at-a-time lock of a file being rewritten: exclusive, held
// until the file is closed, waited for about as long as a record lock.
enum class lock_result { granted, busy, failed };
lock_result lock_for_rewrite(HANDLE handle, const std::function<void()>& before_waiting)
{
    bounded_wait wait;
    bool told = false;
    for (;;) {
        OVERLAPPED where{};
        where.OffsetHigh = rewrite_lock_offset_high;
        if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where))
            return lock_result::granted;
        DWORD error = ::GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return lock_result::failed;
        if (!told && before_waiting) {
            told = true;
            before_waiting();
            continue;
        }
        if (!wait.pause(lock_retry_milliseconds)) return lock_result::busy;
    }
}

bool same(const std::optional<file_identity>& a, const std::optional<file_identity>& b)
{
    return a && b && same_file(*a, *b);
}

// The replace-file call refuses a file with the read-only attribute: the
// attribute is off for the call and goes on again on whatever then holds
// the name, so that the new file keeps it as the old one had it.
class read_only_lifted {
public:
    explicit read_only_lifted(const std::wstring& name) : name_(name)
    {
        DWORD attributes = ::GetFileAttributesW(name_.c_str());
        lifted_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
        if (!lifted_) return;
        DWORD without = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        ::SetFileAttributesW(name_.c_str(), without ? without : FILE_ATTRIBUTE_NORMAL);
    }
    // Off again on the name's file, where it must be replaced once more.
    void lift_again() const
    {
        if (!lifted_) return;
        DWORD now = ::GetFileAttributesW(name_.c_str());
        if (now == INVALID_FILE_ATTRIBUTES || !(now & FILE_ATTRIBUTE_READONLY)) return;
        DWORD without = now & ~DWORD{FILE_ATTRIBUTE_READONLY};
        ::SetFileAttributesW(name_.c_str(), without ? without : FILE_ATTRIBUTE_NORMAL);
    }
    void restore() const
    {
        if (!lifted_) return;
        DWORD now = ::GetFileAttributesW(name_.c_str());
        if (now != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(name_.c_str(), now | FILE_ATTRIBUTE_READONLY);
    }

private:
    std::wstring name_;
    bool lifted_ = false;
};

}  // namespace

struct rewrite::state {
    bool whole = false;                      // a small file replaced whole
    std::string dos_name;                    // the file's name as the program gave it
    std::optional<file_identity> identity_read;
    std::optional<file_stamp> stamp;
    std::string copy_entry;
    std::optional<file_identity> copy_identity;
    unsigned counter = 0;                    // the next name's number
    bool copy_there = false;                 // the copy's name holds the copy, which is to go
    bool removing_on_stop = false;           // a stop removes the copy
    std::string aside_entry;                 // the backup name the old file went to
    bool pending = false;                    // swapped; finish() ends it
    std::unique_ptr<interruptions_held> held_until_finish;

    std::wstring host(const place& where, const std::string& entry) const { return wide_name(where.directory + entry); }

    // The next name to try, or empty when every one has been.
    std::string next_name(const std::string& stem, const std::string& whole_entry)
    {
        return next_copy_name(whole, counter, stem, whole_entry);
    }

    // Removes the copy, where its name still holds it.
    void remove_copy(const place& where)
    {
        if (copy_there && copy_identity) (void)remove_if_same(host(where, copy_entry), *copy_identity);
        copy_there = false;
    }

    void stop_removing()
    {
        if (removing_on_stop) remove_if_interrupted(std::nullopt);
        removing_on_stop = false;
    }

    rewrite_failure failed(rewrite_failure failure)
    {
        held_until_finish.reset();
        return failure;
    }
};

rewrite::rewrite(std::string stem) : stem_(std::move(stem)), state_(std::make_unique<state>()) {}

rewrite::~rewrite()
{
    state& s = *state_;
    // A stop waits until the copy is gone: it never finds the handler let
    // go with the copy still there.
    interruptions_held held;
    if (s.pending) (void)finish({rewrite_step::not_durable, "the run ended before its directory was flushed"});
    s.stop_removing();
    if (output_.is_open()) (void)output_.close();
    s.remove_copy(where_);
    // The file last: its lock keeps other runs out until the copy is gone.
    (void)input_.close();
    s.held_until_finish.reset();
}

bool rewrite::is_copy(const input_stream& reading) const
{
    const file& other = system_access::file_of(reading);
    return same(other.identity(), state_->copy_identity);
}

rewrite_failure rewrite::open(std::string_view dos_name, const std::function<void()>& before_waiting)
{
    state& s = *state_;
    s.dos_name = dos_name;
    // A run that waited for the lock may find the name holding the file the
    // other run swapped in: that one is read instead, so neither change is
    // lost.  Each new file there is one more run finished; a name that keeps
    // changing past any number of waiting runs is left alone.
    constexpr int most_attempts = 100;
    bounded_wait looking;
    for (int attempt = 1, misses = 0;; ++attempt) {
        // wine's replace-file call is two renames, which leave the name
        // empty for a moment, as another run's swap does.
        rewrite_failure missed;
        std::optional<found_for_rewrite> got = open_for_rewrite(dos_name, looking, misses, {}, missed);
        if (!got) return missed;
        file& opened = got->opened;
        // A file system without byte-range locks still has the checks of
        // the name below and before the swap.
        if (lock_for_rewrite(handle_of(opened), before_waiting) == lock_result::busy) return {rewrite_step::busy};
        // Under the lock no other run swaps this file in or out: the name
        // is looked up again, so that it is spelled as it is on disk now
        // (found while another swap had it empty, it kept the program's).
        hints unused;
        std::optional<place> here = locate(dos_name, unused);
        if (here && opened.is_at(*here)) {
            rewrite_failure twin{rewrite_step::ambiguous};
            if (has_case_twin(*here, dos_name, twin.met)) return twin;
            where_ = *here;
            s.identity_read = opened.identity();
            s.stamp = opened.stamp();
            // A rewrite reads as it writes, a large piece at a time, and
            // writes the image data from this buffer (pass_through, streams.h).
            const std::int64_t opened_length = s.stamp ? s.stamp->length : -1;
            input_ = input_stream(std::move(opened), output_stream::large_buffer_for(opened_length));
            // No leases here: only the bytes can tell another program's
            // change from none.
            input_.keep_digest();
            return {};
        }
        if (attempt == most_attempts) return {rewrite_step::replaced};
    }
}

rewrite_failure rewrite::open_whole(std::string_view dos_name)
{
    state& s = *state_;
    s.whole = true;
    s.dos_name = dos_name;
    // An existing file keeps its spelling; a link is replaced itself.
    std::string spelled = on_disk_spelling(dos_name);
    DWORD attributes = ::GetFileAttributesW(wide_name(spelled).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        const char* refused = nullptr;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            refused = "it is a directory";
        else if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            refused = "permission denied";   // DOS keeps a read-only file
        if (refused) {
            rewrite_failure failure{rewrite_step::not_opened, refused};
            hint_open_refused(failure.met, dos_name, refused);
            return failure;
        }
    }
    std::size_t last = last_component_of(spelled);
    where_ = place{spelled.substr(0, last), spelled.substr(last)};
    // The store's first step, taken now, so that what passes here can be
    // stored and what fails leaves nothing behind.
    return create_copy();
}

rewrite_failure rewrite::create_copy()
{
    state& s = *state_;
    if (output_.is_open()) return {};
    for (;;) {
        std::string entry = s.next_name(stem_, where_.entry);
        if (entry.empty()) return {rewrite_step::not_created, "every temporary name is taken"};
        // A stop from the creation on takes the copy with it.
        interruptions_held held;
        // Written by this run alone; the stop handler and the removal open
        // it for its deletion, which it shares.
        HANDLE handle = ::CreateFileW(s.host(where_, entry).c_str(), GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return {rewrite_step::not_created, reason_of(error), entry};
        }
        file copy = system_access::adopt(reinterpret_cast<std::intptr_t>(handle));
        std::optional<file_identity> identity = copy.identity();
        if (!identity) {
            // Never removed by name alone: it goes through its own handle.
            DWORD error = ::GetLastError();
            FILE_DISPOSITION_INFO dispose{};
            dispose.DeleteFile = TRUE;
            ::SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose);
            return {rewrite_step::not_created, reason_of(error), entry};
        }
        s.copy_entry = entry;
        s.copy_identity = identity;
        s.copy_there = s.removing_on_stop = true;
        remove_if_interrupted(beside(where_, entry), *identity);
        output_.open(std::move(copy), output_stream::mode::binary,
                     s.whole ? output_stream::buffer_size
                             : output_stream::large_buffer_for(s.stamp ? s.stamp->length : -1));
        return {};
    }
}

std::string rewrite::copy_failure_reason() const
{
    return output_.is_open() || output_.failed() ? output_.failure_reason() : std::string();
}

rewrite_failure rewrite::commit(directory_flush flush)
{
    state& s = *state_;
    const bool later = flush == directory_flush::later && !s.whole;
    // The batch's hold lasts until finish().
    if (later) s.held_until_finish = std::make_unique<interruptions_held>();
    if (!output_.is_open()) return s.failed({rewrite_step::not_closed, output_.failure_reason()});

    // 1. The whole copy on the disk before it takes the name, so a power
    //    cut leaves one complete file there.
    if (!output_.flush_to_disk()) return s.failed({rewrite_step::not_flushed, output_.failure_reason(), s.copy_entry});
    // 2. Its access: the replace-file call gives the copy the file's
    //    security descriptor and attributes itself; a file replaced whole
    //    gets the directory's, as any new file there does.

    // From here to the end of the swap no stop ends the run: the name holds
    // the old file or the new one, and the copy goes or becomes the file.
    interruptions_held held;
    if (!output_.close()) {
        std::string reason = output_.failure_reason();
        s.remove_copy(where_);
        return s.failed({rewrite_step::not_closed, reason, s.copy_entry});
    }
    const std::wstring file_name = wide_name(where_.path());
    const std::wstring copy_name = s.host(where_, s.copy_entry);

    if (s.whole) {
        // 3. One move over the file: a reader sees the old bytes or the new.
        if (!::MoveFileExW(copy_name.c_str(), file_name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            std::string reason = reason_of(::GetLastError());
            s.remove_copy(where_);
            return s.failed({rewrite_step::not_put_in, reason, s.copy_entry});
        }
        s.copy_there = false;
        s.stop_removing();
        return {};
    }

    // 3. The last checks: one file of that name, still the file this run
    //    read, as it was read.  A file another program put there or wrote
    //    over meanwhile is not thrown away.
    if (rewrite_failure twin{rewrite_step::ambiguous}; has_case_twin(where_, s.dos_name, twin.met)) {
        s.remove_copy(where_);
        return s.failed(std::move(twin));
    }
    file& original = system_access::file_of(input_);
    // A Windows stamp may not have moved yet (NTFS sets the times lazily,
    // FAT keeps two seconds): the bytes decide, whatever the stamp says.
    if (!original.is_at(where_) || !holds_bytes_of(original, input_.digest())) {
        s.remove_copy(where_);
        return s.failed({rewrite_step::changed});
    }

    // 4. The swap: the old file goes to the first free backup name in the
    //    same call, which leaves it where it was if the call fails early.
    for (;;) {
        s.aside_entry = s.next_name(stem_, where_.entry);
        if (s.aside_entry.empty()) {
            s.remove_copy(where_);
            return s.failed({rewrite_step::not_put_aside, "every temporary name is taken", s.copy_entry});
        }
        if (!exists(where_.directory + s.aside_entry)) break;
    }
    const std::wstring aside_name = s.host(where_, s.aside_entry);
    read_only_lifted lifted(file_name);
    BOOL replaced = ::ReplaceFileW(file_name.c_str(), copy_name.c_str(), aside_name.c_str(),
                                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    DWORD error = replaced ? ERROR_SUCCESS : ::GetLastError();
    if (!replaced) {
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The file went aside and the copy could not follow: the file
            // back to exactly the name it had.  Where even that fails, it
            // stays under the backup name, which nothing removes.
            if (!::MoveFileExW(aside_name.c_str(), file_name.c_str(), MOVEFILE_WRITE_THROUGH)) {
                s.remove_copy(where_);
                return s.failed(
                    {rewrite_step::not_put_in, reason_of(error), s.copy_entry, s.aside_entry, s.aside_entry});
            }
            lifted.restore();
            s.remove_copy(where_);
            return s.failed({rewrite_step::not_put_in, reason_of(error), s.copy_entry, s.aside_entry});
        }
        lifted.restore();
        s.remove_copy(where_);
        // wine makes the backup file before it fails: the name was free,
        // so an empty file there is the call's.
        std::optional<file_identity> left = identity_of(where_.directory + s.aside_entry);
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (left && !same(left, s.identity_read) &&
            ::GetFileAttributesExW(aside_name.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeHigh == 0 &&
            data.nFileSizeLow == 0)
            (void)remove_if_same(aside_name, *left);
        return s.failed({error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ? rewrite_step::not_put_in
                                                                   : rewrite_step::not_put_aside,
                         reason_of(error), s.copy_entry, s.aside_entry});
    }
    lifted.restore();
    s.copy_there = false;
    s.stop_removing();

    // 5. What went aside must be the file this run read: a file another
    //    program put there goes back, over the copy.
    if (!same(identity_of(where_.directory + s.aside_entry), s.identity_read)) {
        lifted.lift_again();
        if (!::MoveFileExW(aside_name.c_str(), file_name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            // Both stay for the operator: the copy under the file's name,
            // the other program's file under the backup name.
            std::string reason = reason_of(::GetLastError());
            lifted.restore();
            return s.failed({rewrite_step::changed, reason, s.copy_entry, s.aside_entry, s.aside_entry});
        }
        return s.failed({rewrite_step::changed, {}, {}, s.aside_entry});
    }
    // The old file's handle, its buffer and its lock are not needed now,
    // and its removal waits for no handle of this run.
    (void)input_.close();
    s.pending = true;
    if (later) return {};
    return finish({});
}

rewrite_failure rewrite::finish(const rewrite_failure& flush_failure)
{
    state& s = *state_;
    if (!s.pending) return {};
    s.pending = false;
    interruptions_held held;
    const std::wstring file_name = wide_name(where_.path());
    const std::wstring aside_name = s.host(where_, s.aside_entry);
    if (flush_failure) {
        // Windows keeps its names itself, so this only comes from a run that
        // ended before its finish: the old file goes back, over the copy,
        // where the two are still where the swap left them.
        bool in_place = same(identity_of(where_.path()), s.copy_identity) &&
                        same(identity_of(where_.directory + s.aside_entry), s.identity_read);
        read_only_lifted lifted(file_name);
        if (in_place &&
            ::MoveFileExW(aside_name.c_str(), file_name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            lifted.restore();
            return s.failed({rewrite_step::not_durable, "the swap was not finished"});
        }
        std::string reason = in_place ? reason_of(::GetLastError()) : "the files were moved meanwhile";
        lifted.restore();
        return s.failed({rewrite_step::not_durable, reason, {}, s.aside_entry, s.aside_entry});
    }
    // The old file goes.  One that cannot is said, by its name.
    unsigned long error = ERROR_SUCCESS;
    if (!s.identity_read) {
        leftover_ = s.aside_entry;
        leftover_reason_ = "which file it holds cannot be told";
    } else if (remove_if_same(aside_name, *s.identity_read, &error) == removal::failed) {
        leftover_ = s.aside_entry;
        leftover_reason_ = reason_of(error);
    }
    // A batch's stop waits on until its lines are out: the hold goes with
    // the rewrite, which the program lets go once it has said how it went.
    return {};
}

// The old file's removal is on the disk once the call returns.
void rewrite::removal_flushed(const rewrite_failure&) {}

// Every copy here has a name from the start, which the stop handler holds
// for one rewrite at a time: none waits.
bool rewrite::can_wait() const { return false; }

void rewrite::flush_copies(std::span<rewrite* const>) {}

void rewrite::wait_for_group() {}

std::vector<rewrite_failure> rewrite::flush_directories(std::span<rewrite* const> group)
{
    return std::vector<rewrite_failure>(group.size());
}

std::optional<file_identity> rewrite::identity() const { return state_->identity_read; }

std::size_t rewrite::most_waiting() { return 64; }



}  // namespace platform
