// pixnote: lists, adds and deletes the Comment Extensions of one GIF.  The
// routines share one run state; every failure ends the run through `fatal`.
#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pixnote {

// ---------------------------------------------------------------- GIF bytes

constexpr unsigned char extension_introducer = 0x21;
constexpr unsigned char image_separator = 0x2C;
constexpr unsigned char gif_trailer = 0x3B;
constexpr unsigned char comment_label = 0xFE;
constexpr unsigned char block_terminator = 0x00;

constexpr std::size_t header_size = 13;               // signature to aspect ratio
constexpr std::size_t image_descriptor_size = 9;      // behind the separator
constexpr std::size_t largest_sub_block = 255;
constexpr std::size_t io_buffer_size = 32768;
// A name buffer holds 99 characters and its terminator.
constexpr std::size_t longest_name = 99;

// ---------------------------------------------------------------- errors

// The error numbers.  Each names one place in the run, so an operator's
// report says where it stopped.
//
//   130  "Cannot allocate I/O buffer.\n"
//   138  "Cannot open \"%s\" for %s.\n"   temporary, output: cannot be created
//   179  "Cannot rename \"%s\" to \"%s\".\n"   GIF to the aside name
//   182  "Cannot rename \"%s\" to \"%s\".\n"   output to the GIF's name
//   333  "Cannot open \"%s\" for %s.\n"   the GIF, input
//   336  "Read error from GIF file.\n"   fewer than 13 header bytes
//   341  "\"%s\" is not a GIF file.\n"
//   346  "Read error from GIF file.\n"   global colour table cut short
//   376  "Write error on output.\n"   header and global colour table
//   417  "Write error on output.\n"   a new comment's introducer
//   428  "Write error on output.\n"   a new comment's sub-block data
//   456  "Write error on output.\n"   copy_rest
//   515  "Read error from GIF file.\n"   a listed comment cut short
//   542  "Read error from GIF file.\n"   a skipped sub-block cut short
//   559  "Read error from GIF file.\n"   a copied sub-block cut short
//   562  "Write error on output.\n"   a copied sub-block
//   583  "Read error from GIF file.\n"   image start cut short, listing
//   597  "Bad data in GIF stream.\n"   listing
//   616  "Read error from GIF file.\n"   image start cut short, deleting
//   619  "Write error on output.\n"   image start, deleting
//   634  "Bad data in GIF stream.\n"   deleting
//
// Numbers of our own, for failures the table has none for:
//
//   701  "Write error on output.\n"   a single byte (size byte, terminator,
//                                      label, trailer) to the output
//   702  "Write error on output.\n"   flushing the output, or to the disk
//   703  "Write error on output.\n"   closing the output
//   704  "Write error on output.\n"   standard output (listing, echo, reports)
//   705  "Read error from GIF file.\n"   the GIF failed where it may end
//   706  "Read error from \"%s\".\n"   a comment file failed part way
//   710  "Name \"%s\" is too long.\n"   the GIF's name with ".GIF"
//   711  "Name \"%s\" is too long.\n"   a comment file's name
//   712  "Name \"%s\" is too long.\n"   a temporary name beside the GIF
//   707  "\"%s\" is being changed by another run.\n"   its lock not granted in time
//   708  "\"%s\" was replaced during the run; it is left as it is.\n"
//                                      the name no longer holds the GIF read
//   713  "Cannot give \"%s\" the owner of \"%s\".\n"   the new GIF, as root

// What `fatal` throws: main prints "Error (line %d): " and the message.
struct fatal_error {
    int number;
    std::string message;
};

// Ends the run: throws the number and the formatted message.  The format
// is always the program's own text; names go in through %s.
[[noreturn]] void fatal(int number, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------- run state

struct run_state {
    bool list_mode = true;
    bool add_mode = false;
    bool delete_mode = false;
    bool verbose = false;
    bool as_text = false;

    platform::input_stream gif_in;
    platform::output_stream gif_out;
    // True while the temporary output is ours to delete: from its creation
    // until it has become the GIF.
    bool out_created = false;

    std::unique_ptr<unsigned char[]> io_buffer;
    std::size_t header_end = 0;

    // Counts that no GIF the kit can read makes wrap.
    std::uint64_t added_count = 0;
    std::uint64_t deleted_count = 0;
    std::uint16_t temp_counter = 0;

    std::string gif_name;
    std::string comment_name;
    std::string out_name;
    std::string old_name;
    // Where the GIF, the output and the aside copy are on the host, found
    // once: the swap renames these, never the names resolved again.
    std::optional<platform::place> gif_place;
    std::optional<platform::place> out_place;
    std::optional<platform::place> old_place;

    // Where listings, echoes and reports go, and where warnings go; the
    // standard streams unless a test gives its own.
    platform::output_stream* console = nullptr;
    platform::output_stream* warnings = nullptr;

    platform::output_stream& out() { return console ? *console : platform::standard_output(); }
    platform::output_stream& err() { return warnings ? *warnings : platform::standard_error(); }
};

// ---------------------------------------------------------------- names

std::string_view base_name(std::string_view name);
// Fills `target` from `argument`, adds `extension` (may be empty) when the
// base name holds no '.', upper-cases a to z.  Too long: fatal `too_long`.
void build_name(std::string& target, std::string_view argument, std::string_view extension, int too_long);
// "gc<process>.<temp_counter>" in place of the GIF's base name.
void make_temp_name(run_state& run, std::string& target);

// ---------------------------------------------------------------- the run

// Obtains io_buffer through `allocate` (new, unless a test says otherwise).
void obtain_io_buffer(run_state& run, unsigned char* (*allocate)(std::size_t) = nullptr);
// Opens the GIF for the run: to list it, as it is; to change it, under the
// one-run-at-a-time lock, and only once the name still holds the file
// opened (another run may have swapped a new GIF in meanwhile).
void open_gif_input(run_state& run);
// Creates the temporary output exclusively, moving past names in use.
void create_temp_output(run_state& run);
// Puts the finished output in the GIF's place: flush to disk, permissions,
// checked close, then the two renames and the delete.
void swap_in(run_state& run);
// Flushes standard output; a listing or report that did not arrive fails the run.
void check_console(run_state& run);

// ---------------------------------------------------------------- GIF walk

void read_header(run_state& run);
void raise_version(run_state& run);
void write_header(run_state& run, platform::output_stream& out);
// Reads the image start into io_buffer from offset 1 (offset 0 is left for
// the separator); the result is its length.
std::size_t read_image_start(run_state& run, platform::input_stream& in, int error_number);
void skip_sub_blocks(platform::input_stream& in);
void copy_sub_blocks(run_state& run, platform::input_stream& in, platform::output_stream& out);
void list_walk(run_state& run, platform::input_stream& in);
void strip_walk(run_state& run, platform::input_stream& in, platform::output_stream& out);
void copy_rest(run_state& run, platform::input_stream& in, platform::output_stream& out);

// ---------------------------------------------------------------- comments

void add_comment_file(run_state& run, const std::string& name, platform::output_stream& out);
void dump_comment(run_state& run, platform::input_stream& in);
void show_byte(run_state& run, unsigned char byte);
void report_count(run_state& run, std::uint64_t count, const char* word);
// Whether the rest of the GIF holds no comment for certain: its block
// stream reaches the trailer or its end without one, every block whole.
// The stream is left where the walk stopped.
bool holds_no_comment(platform::input_stream& in);

// Writes one byte of GIF structure to the output; fatal when it fails.
void put_byte(platform::output_stream& out, unsigned char byte);

}  // namespace pixnote
