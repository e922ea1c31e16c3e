// The board's file database as notepost and noteclr use it: MAKEWILD.DAT
// names the directory of ALLFILES.DAT, a header gives the record size, and
// the records are searched backwards from the end of the file for one file
// name.  Only a record's description field is ever changed; every other
// byte goes back as it was.
//
// Several nodes hold the database open at once, so nothing is locked while
// searching or waiting for the operator.  A record is locked only while it
// is read again, changed and written, and it is written only if the
// database's name still holds the file searched and the record is still the
// one that was found.  Records are counted from the header: a part of a
// record at the end is another node's append in progress, which is not
// waited for, searched or written.
//
// These routines draw the spinner on the database's console, standard
// output unless the caller gives another stream, and return an outcome;
// they never end the run.  A step that fails keeps its message (and the
// hints behind it) in the database, and the run's end says it there:
// finish(), or say_failure().
#pragma once

#include "platform/file.h"
#include "platform/hints.h"
#include "platform/streams.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace filedb {

// MAKEWILD.DAT: the length of the database directory at byte 95, its
// characters from byte 96.
inline constexpr const char* makewild_name = "makewild.dat";
inline constexpr int directory_length_offset = 95;
inline constexpr int directory_offset = 96;
inline constexpr const char* database_name = "ALLFILES.DAT";
// The path of ALLFILES.DAT, as on DOS, is at most 63 characters: a
// directory of up to 51 (MAKEWILD.DAT's longer ones are refused) and the 12
// of "ALLFILES.DAT".
inline constexpr int longest_path = 63;
inline constexpr int longest_directory = 51;

// ALLFILES.DAT: a 14-byte header with the record size at byte 12.
inline constexpr int header_size = 14;
inline constexpr int record_size_offset = 12;

// A record: status at 0, the file name at 8, the description at 74.
inline constexpr int status_offset = 0;
inline constexpr int status_size = 4;
inline constexpr int file_name_offset = 8;
inline constexpr int description_offset = 74;
inline constexpr int description_characters = 60;
inline constexpr int description_field_size = 1 + description_characters;
// The record sizes taken from the header: at least up to the end of the
// description field, at 135, and at most 297 bytes, as on DOS.
inline constexpr int smallest_record = description_offset + description_field_size;
inline constexpr int largest_record = 297;
// The longest stored file name that can match, which the database's copy
// of the found name (name_copy) holds.
inline constexpr int longest_name = 17;

struct db_header {
    std::array<unsigned char, header_size> bytes{};
};

// 16-bit little-endian, read as a signed number.
int record_size(const db_header& header);

struct file_record {
    std::array<unsigned char, largest_record> bytes{};
};

// True when all four status bytes are zero: the record is in use.
bool in_use(const file_record& record);
// The length-prefixed file name.
inline const unsigned char* file_name(const file_record& record)
{
    return record.bytes.data() + file_name_offset;
}
// The description field: a length byte and 60 character positions.
inline unsigned char* description(file_record& record) { return record.bytes.data() + description_offset; }
inline const unsigned char* description(const file_record& record)
{
    return record.bytes.data() + description_offset;
}

// Copies the length-prefixed string at `source` into NUL-terminated text at
// `destination` and returns `destination`.  The length byte counts as a
// signed number, so 128 to 255 give empty text; a string longer than the
// destination holds is cut to fit.
char* pstr_to_cstr(char* destination, std::size_t destination_size, const unsigned char* source);
template <std::size_t size>
char* pstr_to_cstr(char (&destination)[size], const unsigned char* source)
{
    return pstr_to_cstr(destination, size, source);
}

// True when the record's file name equals `key`, the letters a to z taken
// as A to Z on both sides.  A stored name longer than the name copy holds
// never matches.  Both sides are text, which a NUL ends.  The search and
// the check under the lock both use this one rule.
bool name_matches(const file_record& record, std::string_view key);

// True when both records hold the same description: the same length byte
// and the same characters in the positions it counts (at most 60).
bool same_description(const file_record& one, const file_record& other);

enum class outcome {
    done,
    makewild_missing,    // MAKEWILD.DAT cannot be opened
    makewild_damaged,    // too short, or a directory longer than 51
    database_missing,    // ALLFILES.DAT cannot be opened
    database_damaged,    // shorter than its header, or a bad record size
    not_found,           // no record in use carries the key
    empty_key,           // the key names no file
    read_failed,         // a seek or read of the database failed
    lock_failed,
    record_locked,       // another node held the record's lock past the wait
    database_replaced,   // the database's name no longer holds the file searched
    record_changed,      // another node changed the found record's identity
    description_changed, // another node changed the description that was shown
    write_failed,        // the write or its flush failed; what it changed is put back
    read_only,           // opened for reading only: nothing can be written
};

// Status 0 for done, 1 for every failure.
int exit_status(outcome result);

// What a run holds of the one database it opens.
struct database {
    platform::file handle;
    char path[longest_path + 1] = "";   // the DOS name of ALLFILES.DAT
    int record_size = 0;
    file_record record;                 // the record read last
    std::int64_t record_position = -1;  // where `record` was read
    char name_copy[longest_name + 1] = "";
    std::string key;                    // what find_record looked for
    // Opened for reading only, its write refused: the lines that say why,
    // given when a write is asked for.
    bool read_only = false;
    platform::hints write_refusal;
    // What the step that failed last has to say, until it is said.
    platform::failure failed;
    int spinner_index = 0;
    // Where the messages and the spinner go: standard output, or the
    // stream the caller gives (a test's bytes in memory).
    platform::output_stream* console = nullptr;
    platform::output_stream& out() { return console ? *console : platform::standard_output(); }
};

// How the database is opened: for writing; or, where writing is refused
// (a read-only mount, an immutable file), for reading, so that noteclr can
// show a description it may not erase.  Its write_record then fails.
enum class access { write, read_if_refused };

// Opens MAKEWILD.DAT in the current directory, builds the path of
// ALLFILES.DAT from it, opens that deny-none and takes the record size.
outcome open_file_database(database& db, access how = access::write);

// Searches backwards from the last whole record for a record in use whose
// file name equals `key`, turning the spinner once per record examined (on
// a terminal it is drawn about 30 times a second instead).  On done the
// record, its position and the name copy are set.  On not_found, and on
// empty_key (an empty key is refused), the database is closed.
outcome find_record(database& db, std::string_view key);

// What the record must still be, under the lock, to be written.
enum class require {
    same_name,                   // in use, and still carrying the key
    same_name_and_description,   // and still holding the description the search read
};

// Locks the found record (waiting for another node's lock no longer than
// the platform's bound), checks that the database's name still holds the
// file searched, reads the record again and, only if it is still what
// `what` requires, applies `change` to that fresh copy and writes the copy's
// description field back in place, in one write, flushed to the disk.  No
// other byte is written, so another node's change to the record in between
// is kept.  A write cut short or not flushed gets the old bytes back before
// write_failed: the record is then as it was, unless that is said too.
outcome write_record(database& db, const std::function<void(file_record&)>& change,
                     require what = require::same_name);

// Checked close.
outcome close_file_database(database& db);

// Says what the last failure has to say, once: its message on the
// database's console, then its hints on standard error.
void say_failure(database& db);

// The end of a run: the status, or 1 when standard output could not be
// written (said on standard error, with the program's name).
int finish(const char* program, int status);
// The same for a run that opened the database: its failure said, the
// database closed, and a failed close said too, which fails a run that
// had succeeded.
int finish(const char* program, database& db, outcome result);
int finish(const char* program, database& db, int status);

// Upper-cases the letters a to z in place, as DOS's strupr did.
void upper_case(char* text);

}  // namespace filedb
