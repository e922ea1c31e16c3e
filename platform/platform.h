// The platform layer: the one place where the kit talks to the operating
// system.  The programs see a DOS machine: DOS names with drive letters and
// backslashes, CR LF text streams, a CP437 console, deny-none sharing and a
// rename that never replaces.  Everything here reports failure by its result
// and exits nowhere; the one thing it prints is a one-line hint on standard
// error where the DOS view hides a failure's cause (an unmapped drive, a
// drive mapped to a directory that is not there, a name that matches two
// files, the system's reason for a refused open).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The formats are C99's on every system (mingw-w64 brings its own printf):
// GCC is told so by name, clang knows only the one name.
#if defined(__clang__)
#define printf_format(format_index, first) __attribute__((format(printf, format_index, first)))
#else
#define printf_format(format_index, first) __attribute__((format(gnu_printf, format_index, first)))
#endif

namespace platform {

// ---------------------------------------------------------------- names

enum class name_problem { none, unmapped_drive, ambiguous };

// What a name is looked up for.  A file that is only read may be the
// entry spelled exactly as the name is, found without reading the whole
// directory; a twin of it that differs only in case is then not looked
// for.  A file that the run makes, writes, renames or removes, or whose
// bytes go into such a change (a comment added, a description posted),
// must be the only entry that matches the name ignoring case.  A file
// replaced whole (`replace`) is opened as one only read is, since its
// twins are looked for just before the swap (has_case_twin); the
// directories on its way must match one entry each.
enum class name_use { read, change, replace };

// What a DOS name leads to on the host.  Both separators divide
// directories; each component that exists is matched ignoring ASCII case; a
// component that does not exist keeps the spelling given, so a new file is
// named as the program spelled it.  "X:" at the start names the directory
// in DOSDRIVE_X, and ".." stops at a drive's root.  Two entries that differ
// only in case make the name ambiguous: no file is guessed (a name
// spelled exactly as one of them takes that one where its use allows).
struct resolved {
    name_problem problem = name_problem::none;
    std::string path;           // the host path, when there is no problem
    char drive = 0;             // the drive letter the name gave, upper case
    // What the drive's variable holds, when it is set (empty included).
    std::optional<std::string> drive_mapping;
    std::string clash[2];       // the two entries, when ambiguous
};
resolved resolve(std::string_view dos_name, name_use use = name_use::change);

// The host path for a DOS name, or nothing when its drive is not mapped or
// it is ambiguous; the hint for either goes to standard error.
std::optional<std::string> host_path(std::string_view dos_name, name_use use = name_use::change);

// A file's place on the host, found once (as a file replaced whole): a
// symbolic link followed to the file itself, the entry spelled as on disk.  Renames and deletes through a
// place do not resolve the name again, so they cannot meet another entry
// that matches ignoring case, and a replaced file is replaced beside its
// target while a link to it stays a link.
struct place {
    std::string directory;   // "" (the current directory) or ending in the separator
    std::string entry;
    std::string path() const { return directory + entry; }
};
std::optional<place> locate(std::string_view dos_name);
// Another entry of the same directory, spelled as given.
inline place beside(const place& where, std::string_view entry) { return place{where.directory, std::string(entry)}; }

enum class rename_result { done, taken, failed };
// Never replacing: `taken` when any entry matching `to` ignoring case exists.
rename_result rename_no_replace(const place& from, const place& to);
// Back to the exact entry a file had; never replacing.
bool rename_back(const place& from, const place& to);
bool remove_file(const place& where);

// The DOS name with its last component spelled as the existing file it
// names is spelled on disk (PIC.GIF for a pic.gif gives pic.gif), or the
// name unchanged when no such file exists.  A program that replaces a file
// renames the new one to this, so the file keeps its spelling.
std::string on_disk_spelling(std::string_view dos_name);

// True when a file or directory of that name exists (case ignored).
bool exists(std::string_view dos_name);

// Renames, never replacing: fails when any entry matching `to` ignoring case
// exists already.
bool rename_no_replace(std::string_view from, std::string_view to);

// Deletes a file.
bool remove_file(std::string_view dos_name);

// ---------------------------------------------------------------- files

// Why an open failed: `missing` when no file has the name (its drive not
// mapped included), `exists` when a create found one there; `other` for
// the rest, a file that is there but refused (its reason is said on
// standard error).
enum class open_failure { none, missing, exists, other };

// The system's reason, in words, for the last create or rename of this
// layer that failed ("permission denied", "the file system is read-only",
// "no space left on device"), for a hint beside the program's message;
// empty when none failed.
std::string last_failure_reason();

// A byte-range lock held through another open of the file (another node's)
// is waited for this long, then the lock fails: a node that hung holding a
// record must not hang every node behind it.  The same on every system.
inline constexpr int lock_wait_milliseconds = 10000;
enum class lock_failure { none, held_elsewhere, other };

// Which file an open handle or a name is: the device and inode on POSIX,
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
    // Read and write, sharing with every other opener (deny-none).
    static file open_read_write(std::string_view dos_name);
    // Creates the file, or empties an existing one, for writing.
    static file create_or_empty(std::string_view dos_name);
    // Creates a new file for writing; fails, with why() == exists, when one
    // of that name (case ignored) is there already.
    static file create_exclusive(std::string_view dos_name);
    static file open_read(const place& where);
    // Fails with why() == exists when an entry matching it ignoring case is there.
    static file create_exclusive(const place& where);

    bool is_open() const { return handle_ >= 0; }
    // Why the last open of this object failed.
    open_failure why() const { return why_; }

    // Reads up to `size` bytes; the count read, 0 at end of file, -1 on error.
    long read(void* data, std::size_t size);
    // Writes all `size` bytes; false when not all of them were written.
    bool write(const void* data, std::size_t size);
    bool seek(std::int64_t offset);   // from the start of the file
    // As read(), but only as far as the bytes are in memory already: fewer
    // (0 too) where the rest would have to come from the disk; -1, with
    // nothing read, where the system cannot tell.
    long read_in_memory(void* data, std::size_t size);
    // Asks the system to read these bytes into memory meanwhile, as it
    // does by itself ahead of a file read forwards: a reader that goes
    // backwards asks for what lies below.  A request only; nothing fails.
    void will_read(std::int64_t offset, std::int64_t length);
    std::int64_t position();          // -1 on error
    std::int64_t length();            // -1 on error
    bool flush_to_disk();
    // Gives this file the permission bits of `model` (where the system has them).
    bool copy_permissions_from(const file& model);
    // Gives this file the owner and group of `model` where the system lets
    // this process (as root); false only when it had the right and failed.
    bool copy_owner_from(const file& model);
    // Whether both are one file (the same file, not the same bytes).
    bool same_file_as(const file& other) const;
    // Whether `where` holds this very file now.
    bool is_at(const place& where) const;
    // The one-run-at-a-time lock of a file being rewritten: exclusive, held
    // until the file is closed, waited for about as long as a record lock.
    // It keeps out only the kit's own rewrites; a reader is never blocked.
    enum class rewrite_lock { granted, busy, failed };
    rewrite_lock lock_for_rewrite();
    // Byte-range lock for writing, and its release.  A lock held on these
    // bytes through another open of the file is waited for up to
    // lock_wait_milliseconds; then lock() fails with why_not_locked() ==
    // held_elsewhere.  The lock belongs to this open file, not to the
    // process, so closing another handle of the same file does not drop it.
    bool lock(std::int64_t offset, std::int64_t length);
    bool unlock(std::int64_t offset, std::int64_t length);
    // Why the last lock() of this object failed.
    lock_failure why_not_locked() const { return lock_why_; }
    // The identity of the open file, or nothing when the system cannot say.
    std::optional<file_identity> identity() const;
    // The open file's stamp now, or nothing when the system cannot say.
    std::optional<file_stamp> stamp() const;
    // Asks the system to tell this file, opened for reading, of every later
    // open of the file for writing (a read lease).  False where it cannot:
    // another program has it open for writing already, the file system or
    // the system keeps no leases, or this user may not take one.
    bool watch_for_writers();
    // Whether a program opened the file for writing since watch_for_writers().
    bool writers_seen() const;
    // Reads up to `size` bytes at `offset`, as read() does; the position
    // for read() is not kept.
    long read_at(void* data, std::size_t size, std::int64_t offset);
    // Checked close; a second close does nothing and succeeds.
    bool close();

    // Platform use only: adopt a raw handle, and see it; a file not
    // opened, and why.
    static file adopt(std::intptr_t handle);
    static file refused(open_failure why);
    std::intptr_t raw_handle() const { return handle_; }

private:
    std::intptr_t handle_ = -1;
    open_failure why_ = open_failure::none;
    lock_failure lock_why_ = lock_failure::none;
    bool watching_ = false;   // a read lease was taken
};

// The identity of the file that a DOS name holds now (a symbolic link
// followed, as an open follows it), or nothing when it names no file.
std::optional<file_identity> identity_of(std::string_view dos_name);

// A small file replaced whole, in one step: its new bytes go to a new file
// beside it, which is flushed to the disk and then renamed over it.  A
// reader sees the old bytes or the new, never a mix, an empty file or a
// part; a symbolic link of that name is itself replaced, never written
// through; an existing file keeps its spelling on disk.  A stop (Ctrl-C,
// SIGHUP) during the replacement waits until it is done or undone, so no
// new file is left beside the old one.
//
// Whether it can be done: the name is free, a link, or a regular file this
// user may write (a read-only one is kept, as DOS keeps it), and a new
// file can be made beside it.  Why not is said on standard error.
bool can_replace(std::string_view dos_name);
enum class whole_result { done, not_created, not_written };
// Replaces the file with `bytes`, as they are.  Unless done, the file is as
// it was and the new file is gone.
whole_result replace_whole(std::string_view dos_name, std::string_view bytes);

// ---------------------------------------------------------------- streams

class output_stream;

// A digest of a file's bytes from its start, whatever reads brought them:
// where neither a read lease nor the stamps can tell a rewrite of another
// program's change (stamps of one or two seconds), the bytes read are
// compared with those the file holds just before the swap.
class byte_digest {
public:
    void add(const char* data, std::size_t size);
    std::uint64_t value() const;
    std::int64_t length() const { return length_; }

private:
    void mix(std::uint64_t word);

    std::uint64_t state_ = 0x9E3779B97F4A7C15u;
    unsigned char pending_[8] = {};
    std::size_t pending_size_ = 0;
    std::int64_t length_ = 0;
};
// Whether `source` holds exactly the bytes `digest` was taken of.
bool holds_bytes_of(file& source, const byte_digest& digest);

// Buffered input from a file or standard input, or the same reading of
// bytes already in memory (a test's, a fuzzer's): the walks cannot tell.
class input_stream {
public:
    static constexpr std::size_t buffer_size = 131072;

    input_stream() = default;
    explicit input_stream(file&& source);
    // Reads `bytes`, which must outlive the stream; there is no file below.
    explicit input_stream(std::string_view bytes);
    input_stream(input_stream&&) noexcept = default;
    input_stream& operator=(input_stream&&) noexcept = default;

    bool is_open() const { return in_memory_ || source_.is_open(); }
    // One byte, or -1 at end of file or on error.
    int get()
    {
        if (next_ < end_) return static_cast<unsigned char>(data_[next_++]);
        return refill() ? static_cast<unsigned char>(data_[next_++]) : -1;
    }
    // Up to `size` bytes; fewer only at end of file or on error.
    std::size_t read(void* data, std::size_t size);
    // Passes over up to `size` bytes without copying them; the count passed
    // over, fewer only at end of file or on error.
    std::size_t skip(std::size_t size)
    {
        if (end_ - next_ >= size) {
            next_ += size;
            return size;
        }
        return skip_beyond_buffer(size);
    }
    // The bytes buffered, or else the next bufferful read from the file,
    // taken from the stream without a copy: `data` points at them until the
    // next call.  0 at end of file or on error.
    std::size_t take_buffered(const char*& data)
    {
        if (next_ == end_ && !refill()) return 0;
        data = data_ + next_;
        std::size_t size = end_ - next_;
        next_ = end_;
        return size;
    }
    // Reading goes on from `offset`, from the start; false where it cannot.
    bool seek(std::int64_t offset);
    bool failed() const { return failed_; }
    bool close();
    // The file below; none (not open) for bytes in memory.
    file& underlying() { return source_; }
    // From here on the stream keeps a digest of the file's bytes from its
    // start as they are read, a byte read twice counted once.
    void keep_digest() { digesting_ = true; }
    const byte_digest& digest() const { return digest_; }
    // `shown` is flushed before every read from the file below, so that
    // what was written (a question) is on the screen before the program
    // waits for what is typed.  Platform use only.
    void tie(output_stream* shown) { tied_ = shown; }

private:
    bool refill();
    std::size_t skip_beyond_buffer(std::size_t size);
    // `size` bytes just read from the file into `data`.
    void note_read(const char* data, std::size_t size);

    output_stream* tied_ = nullptr;
    file source_;
    std::unique_ptr<char[]> buffer_;
    // The bytes being read: the buffer's, or the memory given.
    const char* data_ = nullptr;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool in_memory_ = false;
    bool failed_ = false;
    bool digesting_ = false;
    std::int64_t at_ = 0;   // the file position of the next read
    byte_digest digest_;
};

// What a terminal is sent for each CP437 byte of data written to it: the
// bytes that show the character in the terminal's character set.  Data
// comes from uploads, so no byte of it may act on the terminal: every
// control code, BEL, BS, TAB, LF and CR among them, is sent as something
// that only shows.
struct terminal_charset {
    std::array<std::string, 256> shown;
    std::array<bool, 256> as_is{};   // shown is the byte itself
};

// A UTF-8 terminal: CP437 as Unicode, a control code as the picture a DOS
// console shows for it (ESC is a left arrow, CR a note).
const terminal_charset& utf8_terminal();
// A terminal of the C locale, which takes CP437 bytes as they are: control
// codes, and 0x80 to 0x9F that some terminals take for C1 codes, as '.'.
const terminal_charset& cp437_terminal();
// A terminal of another character set: `convert` gives that set's bytes for
// one character (given as UTF-8), or nothing when the set lacks it, which
// is shown as '?'.  Control codes are '.', as on the C locale's terminal.
terminal_charset converted_terminal(const std::function<std::optional<std::string>(std::string_view)>& convert);

// Buffered output to a file, standard output or standard error, or to a
// growing string of bytes in memory (for tests and fuzzers).  A text
// stream turns each line feed into CR LF, as DOS text files have it.  On a
// terminal a console stream sends each byte as the terminal's character set
// shows it.  The kit's own texts act there as on the DOS console (a line
// feed ends the line; BEL, BS, TAB and CR act); data (names, descriptions,
// comments) only shows.  Standard output is buffered on a terminal too, so
// a listing goes out in large writes: it is flushed at the end of the run,
// before a key is read (the keyboard and standard input see to that), and
// by a program that shows something before it goes on (a question, the
// spinner).  Standard error goes out at the end of every call, after what
// standard output holds, so the screen shows both in the order written.
// Anywhere else every kind of byte goes out as it is.  A failed write makes
// failed() true; the bytes are then lost.
class output_stream {
public:
    static constexpr std::size_t buffer_size = 65536;

    enum class mode { binary, text };

    output_stream() = default;
    output_stream(file&& target, mode how);
    // Appends to `sink`, which must outlive the stream.  Past `limit` bytes
    // in all, a write fails as on a full disk.
    output_stream(std::string& sink, mode how, std::size_t limit = std::string::npos);
    ~output_stream();
    output_stream(output_stream&&) noexcept = default;
    // No assignment: it would drop the bytes still buffered for the stream
    // it replaced, unseen.  open() fills a stream that is not open.
    output_stream& operator=(output_stream&&) = delete;

    // Takes `target`; refused (false) while this stream is still open, so
    // nothing buffered is lost: close() it first, and check that.
    bool open(file&& target, mode how);

    bool is_open() const { return sink_ != nullptr || target_.is_open(); }
    // Each returns false once the stream has failed.
    //
    // The kit's own text.
    bool write(const void* data, std::size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    bool put(unsigned char byte);
    // Data: on a terminal every control code in it shows as a character.
    bool write_data(const void* data, std::size_t size);
    bool write_data(std::string_view text) { return write_data(text.data(), text.size()); }
    // A GIF comment's bytes: data, except that on a terminal its line ends,
    // LF and CR LF (within one call), still end lines, so a comment of
    // several lines reads as lines.
    bool write_comment(const void* data, std::size_t size);
    // printf-style: the format is always the program's own text, and what
    // each conversion gives (a name, a description, a number) is data.
    bool print(const char* format, ...) printf_format(2, 3);
    // The kit's own screen codes (clearing the screen): sent as they are,
    // so they act on the terminal.
    bool write_screen_code(std::string_view code);

    bool flush();
    // Flush, then have the system put the bytes on the disk.
    bool flush_to_disk();
    // Flush and close; false when anything written was lost.
    bool close();
    bool failed() const { return failed_; }
    // Whether the bytes written so far end with a line end (or are none),
    // so that a line of the program's own can start on a line of its own.
    bool at_line_start() const { return at_line_start_; }
    file& underlying() { return target_; }

    // Platform use only.  `immediate`: every call goes out at its end.
    // `shown` is the terminal's character set, or nothing when the bytes go
    // out as they are.
    void set_console(bool immediate, const terminal_charset* shown);
    void set_console(bool immediate, bool utf8_terminal_shown)
    {
        set_console(immediate, utf8_terminal_shown ? &utf8_terminal() : nullptr);
    }
    // `first` is flushed before this stream sends anything, so that the
    // two reach a shared screen in the order they were written.  Platform
    // use only.
    void tie(output_stream* first) { tied_ = first; }

private:
    enum class kind { own_text, data, comment };
    bool write_as(const char* data, std::size_t size, kind what);
    bool emit(const char* data, std::size_t size);
    // Hands bytes to the file or the memory below; false when not all went.
    bool deliver(const char* data, std::size_t size);
    bool end_of_call();
    void flush_tied()
    {
        if (tied_) tied_->flush();
    }

    output_stream* tied_ = nullptr;
    file target_;
    std::string* sink_ = nullptr;
    std::size_t limit_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    bool text_ = false;
    bool immediate_ = false;
    const terminal_charset* shown_ = nullptr;
    bool failed_ = false;
    bool at_line_start_ = true;
};

// Opens a file for binary reading as a buffered stream (is_open() false on failure).
input_stream open_input(std::string_view dos_name, name_use use = name_use::change);
// Creates or empties a file for writing as a buffered stream.
output_stream create_output(std::string_view dos_name, output_stream::mode how);

// Each file a name given on the command line stands for, in turn.  A DOS
// program expanded the wildcards * and ? in a name's last component
// itself, as the Windows command prompt still leaves them to it; the
// Windows half does so, giving each file of the directory that the
// pattern matches, spelled as the directory spells it (directories left
// out).  Where the shell has expanded them already (POSIX), a name is
// given as it is.  False when a pattern matches no file.
bool for_each_file_named(std::string_view name, const std::function<void(std::string_view)>& each);

// The standard streams.  Output and error are DOS text streams.
input_stream& standard_input();
output_stream& standard_output();
output_stream& standard_error();

// ---------------------------------------------------------------- the rewrite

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

// Whether another entry of the place's directory matches its entry
// ignoring case, as the directory is now: then the DOS name is ambiguous,
// and the hint that names the two goes to standard error.
bool has_case_twin(const place& where, std::string_view dos_name);

// Puts the names of a place's directory on the disk, the renames made
// there last among them; true where the system keeps them without being
// asked.
bool flush_directory(const place& where);

// ---------------------------------------------------------------- console

bool standard_output_is_terminal();
// Clears the screen and homes the cursor; does nothing when standard output
// is redirected, so no escape sequence ends up in a file.
void clear_screen();

// The Unicode character a CP437 byte stands for, as UTF-8.
std::string_view cp437_to_utf8(unsigned char byte);
// The glyph a DOS console shows for a CP437 byte written as a character,
// as UTF-8: every control code is its picture (ESC is a left arrow, CR a
// note, BEL a bullet, NUL a blank).
std::string_view cp437_as_shown(unsigned char byte);
// The Unicode character as a code point, for a system whose calls take
// UTF-16 (all of CP437 lies in its first plane).
char16_t cp437_to_unicode(unsigned char byte);
// The CP437 byte for a Unicode code point, or -1 when CP437 lacks it.
int unicode_to_cp437(char32_t code_point);

// ---------------------------------------------------------------- process

// The number that tells concurrent runs apart in temporary names: the low
// 12 bits of the process id, 0 to 4095.
int process_number();

// The host path of the current directory, for a message that says where a
// file was looked for; empty when the system cannot tell.
std::string current_directory();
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

// Waits that long.
void pause_milliseconds(int milliseconds);

// A run that looks up many names in the same directories (many pictures
// in one command) says so first: a directory's listing, read once, then
// follows the system's reports of every change made there, so that it
// serves every later look, also one that must see the directory as it is
// now.  Asking for those reports, and their end with the run, cost a few
// milliseconds, which one name does not repay.  Where names are the
// system's own (Windows), nothing is listed.
void follow_directories();

// A file removed if the program is stopped by Ctrl-C, SIGTERM or SIGHUP (a
// console close on Windows) before it ends; nothing when empty.
void remove_if_interrupted(const std::optional<place>& where);
// While one lives, those stops wait: a sequence of renames inside it is
// completed before the program ends.
class interruptions_held {
public:
    interruptions_held();
    ~interruptions_held();
    interruptions_held(const interruptions_held&) = delete;
    interruptions_held& operator=(const interruptions_held&) = delete;
};

}  // namespace platform
