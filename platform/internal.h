// What only the platform layer's halves share, and its own tests reach:
// the programs include the headers by concern (names.h, file.h,
// streams.h, console.h, keyboard.h, this_process.h, rewrite.h,
// hints.h) and never this one.  Each half keeps what is its own alone in
// its folder (linux/, windows/).
#pragma once

#include "platform/file.h"
#include "platform/hints.h"
#include "platform/names.h"
#include "platform/rewrite.h"
#include "platform/streams.h"
#include "platform/this_process.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct terminal_charset;

// ---------------------------------------------------------------- names

// `unreadable`: a directory on the way could not be read (an I/O error),
// so whether the name is there cannot be told.
enum class name_problem { none, unmapped_drive, ambiguous, unreadable };

// What a DOS name leads to on the host.  Each component that exists is
// matched ignoring ASCII case; a component that does not exist keeps the
// spelling given, so a new file is named as the program spelled it.  Two
// entries that differ only in case make the name ambiguous: no file is
// guessed (a name spelled exactly as one of them takes that one where its
// use allows).
struct resolved {
    name_problem problem = name_problem::none;
    std::string path;           // the host path, when there is no problem
    char drive = 0;             // the drive letter the name gave, upper case
    // What the drive's variable holds, when it is set (empty included).
    std::optional<std::string> drive_mapping;
    std::string clash[2];       // the two entries, when ambiguous
    std::string reason;         // the system's, when unreadable
};
resolved resolve(std::string_view dos_name, name_use use = name_use::change);

// The host path for a DOS name, or nothing when its drive is not mapped or
// it is ambiguous; the hint for either, or for where the name leads, is
// noted in `noted` when one is given.
std::optional<std::string> host_path(std::string_view dos_name, name_use use = name_use::change,
                                     hints* noted = nullptr);

// Where the file a DOS name holds is, found once for a rewrite, or nothing
// (with the hint that says why).
std::optional<place> locate(std::string_view dos_name, hints& noted);

// Whether another entry of the place's directory matches its entry
// ignoring case, as the directory is now: then the DOS name is ambiguous,
// and the hint that names the two is noted.
bool has_case_twin(const place& where, std::string_view dos_name, hints& noted);

// ---------------------------------------------------------------- files and streams

// The halves' hands on what the programs only use: a file made from the
// handle the system gave, a file not opened and why, the handle of an open
// one; a console stream's immediacy and character set, and the stream it
// flushes first.
struct system_access {
    static file adopt(std::intptr_t handle);
    static bool write_chunks(file& target, const file::chunk* chunks, std::size_t count)
    {
        return target.write_chunks(chunks, count);
    }
    // From here on the file's writes, from its start, go to the disk
    // behind them where the system can (a large copy's final flush then
    // has little left to do); nothing on a system that cannot.
    static void write_behind(file& written) { written.behind_from_ = written.written_ = written.waited_to_ = 0; }
    static file refused(open_failure why, hints met = {});
    static std::intptr_t handle(const file& opened) { return opened.handle_; }
    // The file below a stream.
    static file& file_of(input_stream& stream) { return stream.source_; }
    static const file& file_of(const input_stream& stream) { return stream.source_; }
    static file& file_of(output_stream& stream) { return stream.target_; }

    // `immediate`: every call goes out at its end.  `shown` is the
    // terminal's character set, or nothing when the bytes go out as they are.
    static void set_console(output_stream& stream, bool immediate, const terminal_charset* shown);
    // `first` is flushed before `stream` sends anything, so that the two
    // reach a shared screen in the order they were written.
    static void tie(output_stream& stream, output_stream* first) { stream.tied_ = first; }
    // `watch` is told after each read of the stream's file: the position
    // reached, and whether the read met the end.
    static void watch_reads(input_stream& stream, void (*watch)(void*, std::int64_t, bool), void* context)
    {
        stream.watch_ = watch;
        stream.watch_context_ = context;
    }
    // From here on the stream's digest goes on from `so_far`, the digest of
    // every byte it has read.
    static void digest_from(input_stream& stream, const byte_digest& so_far)
    {
        stream.digest_ = so_far;
        stream.digesting_ = true;
    }
};

// What each system's half gives the portable file class (closing a handle,
// locking or unlocking a byte range through it), and the one name rule
// both halves' replace_whole keeps.
namespace system_file {

// Closes the handle; false when the system reports that the close failed.
bool close(std::intptr_t handle);
// The error of the system call that just failed, and the words for one.
int error_now();
std::string reason(int error);
// Locks (waiting no longer than lock_wait_milliseconds) or unlocks a range.
lock_failure lock_region(std::intptr_t handle, bool lock, std::int64_t offset, std::int64_t length);

// The new file that replaces `entry` (replace_whole) lies beside it under
// this name: the process number tells runs apart, the attempt moves past
// names in use.
inline constexpr int most_replacement_names = 100;
inline std::string replacement_name(std::string_view entry, int attempt)
{
    return std::string(entry) + "." + std::to_string(process_number()) + "." + std::to_string(attempt);
}

}  // namespace system_file

// The next name a rewrite's copy tries, or empty when every one has
// been: a small file's replacement names (`whole`), else the stem and a
// number.  The numbers count on from the last rewrite's, so that a batch's
// old pictures still waiting beside theirs for a directory flush are not
// tried name by name.  `tries` counts the rewrite's own.
std::string next_copy_name(bool whole, unsigned& tries, const std::string& stem, const std::string& whole_entry);

// The file a name holds, found and opened for a rewrite, both halves' one
// rule: another run's swap leaves the name empty for a moment (its
// renames), so a file that is not there is looked for again once
// `wait_for_swap` (the half's way to let that swap end, or nothing) is
// done, a few times, and within `looking` in all; `misses` counts them
// over the rewrite's attempts.  Nothing, with `failure` set, when no file
// could be opened.
struct found_for_rewrite {
    place where;
    file opened;
};
std::optional<found_for_rewrite> open_for_rewrite(std::string_view dos_name, bounded_wait& looking, int& misses,
                                                  const std::function<void(const place&)>& wait_for_swap,
                                                  rewrite_failure& failure);

// ---------------------------------------------------------------- reading ahead

// As file::read_at(), but only as far as the bytes are in memory already:
// fewer (0 too) where the rest would have to come from the disk; -1, with
// nothing read, where the system cannot tell.
long read_in_memory(file& source, void* data, std::size_t size, std::int64_t offset);
// Has the system read these bytes into memory meanwhile, as it does by
// itself ahead of a file read forwards.  A request only; nothing fails.
void will_read(file& source, std::int64_t offset, std::int64_t length);

// ---------------------------------------------------------------- the console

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

bool standard_output_is_terminal();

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

// ---------------------------------------------------------------- stops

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

// ---------------------------------------------------------------- hints

// The hints the halves note as they meet a name or an open, for the
// result that met them (hints.h has those the programs ask for).
void hint_name_problem(hints& noted, std::string_view dos_name, const resolved& found);
// `reason` is the system's own text (permission denied, is a directory).
void hint_open_refused(hints& noted, std::string_view dos_name, const std::string& reason);
// A drive whose variable names a directory that is not there.
void hint_drive_missing(hints& noted, char drive, const std::string& directory);
// The line for a missing file, with its host path; empty where its drive
// is what is missing.
std::string missing_at(std::string_view dos_name, const std::string& host_path);
// Whether a name has the look of D:\PICS\CAT.GIF typed without quotes, a
// drive and then no separator at all.
bool looks_unquoted(std::string_view name);
// The line that says to quote it.
std::string quote_hint(std::string_view name);

}  // namespace platform
