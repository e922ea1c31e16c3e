// pixnote: lists, adds and deletes the Comment Extensions of one GIF.  The
// routines share one run state; every failure ends the run as a
// `fatal_error`, thrown by `fatal` or the helpers beside it.
#pragma once

#include "gif_blocks.h"
#include "platform/file.h"
#include "platform/hints.h"
#include "platform/names.h"
#include "platform/rewrite.h"
#include "platform/streams.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pixnote {

// ---------------------------------------------------------------- GIF bytes

using gif::block_terminator;
using gif::comment_label;
using gif::extension_introducer;
using gif::image_separator;
using gif::largest_colour_table;
using gif::largest_sub_block;
inline constexpr unsigned char gif_trailer = gif::trailer_byte;
inline constexpr std::size_t header_size = gif::screen_size;
constexpr std::size_t io_buffer_size = 32768;
// A name buffer holds 99 characters and its terminator.
constexpr std::size_t longest_name = 99;

// ---------------------------------------------------------------- errors

// The error numbers, as "Error (line N)" shows them.  Those below 700 are
// the line numbers of the DOS version's source where it stopped, kept
// because batch files and operators' notes match them; each names one
// place in the run, and the message for each is in `messages`.
namespace error {
constexpr int no_io_buffer = 130;              // the run's data buffer
constexpr int temporary_not_created = 138;     // the output beside the GIF
constexpr int gif_not_put_aside = 179;         // the GIF to its aside name
constexpr int output_not_in_place = 182;       // the output to the GIF's name
constexpr int gif_not_opened = 333;
constexpr int header_short = 336;              // fewer than 13 header bytes
constexpr int not_a_gif = 341;
constexpr int colour_table_short = 346;        // the global colour table
constexpr int header_not_written = 376;        // header and global colour table
constexpr int comment_start_not_written = 417; // a new comment's introducer and label
constexpr int comment_not_written = 428;       // a new comment's sub-block data
constexpr int rest_not_written = 456;          // copy_rest
constexpr int listed_comment_short = 515;
constexpr int skipped_block_short = 542;
constexpr int copied_block_short = 559;
constexpr int copied_block_not_written = 562;
constexpr int listed_image_short = 583;        // image start, listing
constexpr int listed_bad_data = 597;
constexpr int deleted_image_short = 616;       // image start, deleting
constexpr int image_start_not_written = 619;
constexpr int deleted_bad_data = 634;
// The kit's own numbers, from 701, for failures the numbers above leave
// unreported: single bytes, the flush and close of the output, standard
// output, a read error where the GIF may end, a comment file failing part
// way or not opened, names too long, the lock, the name check, the owner and
// the access rights.
constexpr int byte_not_written = 701;          // a size byte, terminator, label or trailer
constexpr int output_not_flushed = 702;        // the flush, or the flush to the disk
constexpr int output_not_closed = 703;
constexpr int console_failed = 704;            // the listing, echo or reports
constexpr int gif_read_failed = 705;           // where the GIF may end
constexpr int comment_read_failed = 706;
constexpr int gif_in_use = 707;                // another run's lock past the wait
constexpr int gif_replaced = 708;              // the GIF read replaced or changed meanwhile
constexpr int gif_name_too_long = 710;         // with ".GIF" added
constexpr int comment_name_too_long = 711;
constexpr int temporary_name_too_long = 712;
constexpr int owner_not_given = 713;           // the new GIF, as root
constexpr int comment_not_opened = 714;        // there but unreadable, or any failure in delete mode
constexpr int access_not_given = 715;          // the new GIF's ACL or extended attributes
}  // namespace error

// The messages, word for word as the DOS version printed them (the ones
// for the kit's own numbers in the same manner); each %s takes a name.
namespace messages {
constexpr const char* no_io_buffer = "Cannot allocate I/O buffer.\n";
constexpr const char* cannot_open = "Cannot open \"%s\" for %s.\n";
constexpr const char* cannot_rename = "Cannot rename \"%s\" to \"%s\".\n";
constexpr const char* read_error = "Read error from GIF file.\n";
constexpr const char* write_error = "Write error on output.\n";
constexpr const char* bad_data = "Bad data in GIF stream.\n";
constexpr const char* not_a_gif = "\"%s\" is not a GIF file.\n";
constexpr const char* comment_read_error = "Read error from \"%s\".\n";
constexpr const char* comment_not_opened = "Could not open \"%s\".\n";
constexpr const char* comment_skipped = "Could not open \"%s\": skipping.\n";
constexpr const char* name_too_long = "Name \"%s\" is too long.\n";
constexpr const char* in_use = "\"%s\" is being changed by another run.\n";
constexpr const char* replaced = "\"%s\" was replaced or changed during the run; it is left as it is.\n";
constexpr const char* owner_not_given = "Cannot give \"%s\" the owner of \"%s\".\n";
constexpr const char* access_not_given = "Cannot give \"%s\" the access rights of \"%s\".\n";
}  // namespace messages

// What `fatal` throws: the failure value and nothing else.  main prints
// "Error (line %d): " and the message, then what the platform met and the
// hint for the operator, if there are any, on standard error too.
using fatal_error = platform::failure;

// Ends the run with the failure of a number and a message whose each %s
// takes the next of `names`, in order (platform::failure_of); with `met`,
// what the platform met on the way to it.  The format is always the
// program's own text; the names come from the command line and uploads.
[[noreturn]] void fatal(int number, const char* format, std::initializer_list<const char*> names);
[[noreturn]] void fatal(const platform::hints& met, int number, const char* format,
                        std::initializer_list<const char*> names);
[[noreturn]] void read_failed(int number);
[[noreturn]] void write_failed(int number);
[[noreturn]] void bad_data(int number);

// ---------------------------------------------------------------- command line

// A comment file as the command line names it, with whether a v stood
// before it (its text is echoed then).
struct comment_file {
    std::string_view argument;
    bool verbose = false;
};

// What the command line asks for, read whole before anything is opened.
struct plan {
    enum class usage { none, at_once, after_header };
    // at_once: nothing is opened.  after_header: the GIF's header is read
    // (and its dimensions line shown) first, as a name or mode letter
    // behind the GIF's name is only found wrong there.
    usage shown = usage::none;
    bool list_mode = true;
    bool add_mode = false;
    bool delete_mode = false;
    bool as_text = false;
    bool verbose_at_gif = false;   // the dimensions line
    bool verbose = false;          // at the end: the listing and the reports
    std::optional<std::string_view> gif_argument;
    std::vector<comment_file> comment_files;
    // Many pictures in one command (-m, before the names): every name is a
    // GIF, each run in turn as the command line with it alone would run
    // it.  The names are the arguments from `first_name` on.
    bool many = false;
    std::size_t first_name = 0;
    // Why the usage screen is shown, for the line beside it on standard
    // error: the argument at fault and, in a group, the letter.
    enum class mistake { none, asked, unknown_option, no_gif, name_outside_add_mode, mode_behind_gif, option_among_names };
    mistake wrong = mistake::none;
    std::string_view wrong_argument;
    char wrong_letter = 0;
};

// The arguments after the program's name, as given: no copy of them is
// made, however many names a batch holds.
using argument_list = std::span<char* const>;
plan parse_command_line(argument_list arguments);

// ---------------------------------------------------------------- run state

struct run_state {
    bool list_mode = true;
    bool add_mode = false;
    bool delete_mode = false;
    bool verbose = false;
    bool as_text = false;

    // The GIF: as it is read in list mode; in every other mode through the
    // rewrite, which owns it and its new copy from the open to the swap.
    platform::input_stream listed;
    std::unique_ptr<platform::rewrite> rewriting;
    // The GIF is only looked at first, as it is: a delete that finds
    // nothing to delete takes no lock.
    bool looking_ahead = false;
    platform::input_stream& gif_in() { return rewriting ? rewriting->input() : listed; }
    platform::output_stream& gif_out() { return rewriting->output(); }

    std::unique_ptr<unsigned char[]> io_buffer;

    // Counts that no GIF the kit can read makes wrap.
    std::uint64_t added_count = 0;
    std::uint64_t deleted_count = 0;

    std::string gif_name;
    std::string comment_name;
    bool swapped = false;   // the new GIF is in the GIF's place
    // The flush of the GIF's directory after the swap is left to the
    // caller, who makes one for several pictures and then finishes the
    // rewrite.
    bool directory_flush_later = false;
    // The copy is written and its swap waits for the rest of its group
    // (the batch form's), which brings their copies to the disk together.
    bool swap_waiting = false;
    // Called where another run holds the GIF's lock, before it is waited
    // for: the batch form lets its waiting rewrites go, which may hold it.
    std::function<void()> before_waiting_for_lock;
    // What the platform met on the way that ended no run (a comment file
    // passed over): given at the run's end, behind its failure if it has one.
    platform::hints met;

    // Where listings, echoes and reports go, and where warnings go; the
    // standard streams unless a test gives its own.
    platform::output_stream* console = nullptr;
    platform::output_stream* warnings = nullptr;

    platform::output_stream& out() { return console ? *console : platform::standard_output(); }
    platform::output_stream& err() { return warnings ? *warnings : platform::standard_error(); }
};

// ---------------------------------------------------------------- names

// The name past its drive and its directories, as the DOS version cut it
// for its own rules (".GIF" added to a name without a '.', the copy's
// directory).  notepost's base name, the database's key, is cut at the
// last backslash alone, as it was there.
std::string_view base_name(std::string_view name);
// Fills `target` from `argument`, adds `extension` (may be empty) when the
// base name holds no '.', upper-cases a to z.  Too long: fatal `too_long`.
void build_name(std::string& target, std::string_view argument, std::string_view extension, int too_long);
// The start of the copy's names, "gc<process>.", to which the rewrite adds
// a counter; fatal when the copy's DOS name would be too long.
std::string temp_stem(const run_state& run);
// The DOS name of an entry of the GIF's directory: "D:\PICS\gc12.0".
std::string in_gif_directory(const run_state& run, std::string_view entry);

// ---------------------------------------------------------------- the run

// Obtains io_buffer through `allocate` (new, unless a test says otherwise).
void obtain_io_buffer(run_state& run, unsigned char* (*allocate)(std::size_t) = nullptr);
// Opens the GIF for the run: to list it, as it is; to change it, under the
// one-run-at-a-time lock, and only once the name still holds the file
// opened (another run may have swapped a new GIF in meanwhile).
void open_gif_input(run_state& run);
// Creates the new GIF's copy beside the GIF, for gif_out().
void create_temp_output(run_state& run);
// Puts the finished copy in the GIF's place: flush to disk, the GIF's
// rights, the last checks, the swap, the old GIF removed.
void swap_in(run_state& run);
// The end of a rewrite whose directory flush was the caller's: fatal, with
// the GIF as it was, when the directory did not reach the disk.
void finish_swap(run_state& run, const platform::rewrite_failure& flush_failure);
// Says on standard error what a good swap left for the operator to know:
// the old GIF that could not be removed, an owner that could not be kept.
void report_swap_notes(const run_state& run);
// The hint for a write of the copy that failed, or empty.
std::string copy_write_hint(const run_state& run);
// Opens the comment file `name` and adds it as one comment.  One that is
// not there is skipped with a warning outside delete mode; one that is there
// and cannot be opened, or any that cannot be opened in delete mode, is
// fatal.  The run's own output and standard output are skipped too.
void add_comment_file(run_state& run, const std::string& name, platform::output_stream& out);
// Flushes standard output; a listing or report that did not arrive fails the run.
void check_console(run_state& run);

// ---------------------------------------------------------------- GIF walk

// The header and global colour table, as read and as written again: its
// size is where the block stream starts.
using gif_header = gif::screen;

// The header and global colour table from `in`, which the caller opened;
// with verbose on, the dimensions line.
gif_header read_header(run_state& run, platform::input_stream& in);
void raise_version(gif_header& header);
void write_header(const gif_header& header, platform::output_stream& out);
// Reads the image start into io_buffer from offset 1 (offset 0 is left for
// the separator); the result is its length.
std::size_t read_image_start(run_state& run, platform::input_stream& in, int error_number);
void skip_sub_blocks(platform::input_stream& in);
void copy_sub_blocks(run_state& run, platform::input_stream& in, platform::output_stream& out);
void list_walk(run_state& run, platform::input_stream& in);
void strip_walk(run_state& run, platform::input_stream& in, platform::output_stream& out);
void copy_rest(platform::input_stream& in, platform::output_stream& out);

// ---------------------------------------------------------------- comments

// One Comment Extension to `out` holding all of `comment`'s bytes; `name`
// is the comment file's, for the message when it fails part way.
void add_comment(run_state& run, platform::input_stream& comment, const std::string& name,
                 platform::output_stream& out);
void dump_comment(run_state& run, platform::input_stream& in);
void report_count(run_state& run, std::uint64_t count, const char* word);
// Whether the rest of the GIF holds no comment for certain: its block
// stream reaches the trailer or its end without one, every block whole.
// The stream is left where the walk stopped.
bool holds_no_comment(platform::input_stream& in);

// Writes one byte of GIF structure to the output; fatal when it fails.
void put_byte(platform::output_stream& out, unsigned char byte);

}  // namespace pixnote
