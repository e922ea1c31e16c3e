// Builds a board's MAKEWILD.DAT and ALLFILES.DAT for tests from a list of
// records.  Every byte the tools have no business with is filled with a
// pattern that differs from record to record and from offset to offset, so
// a test sees that it came back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace database_builder {

struct record {
    std::string name;
    std::string description;
    std::uint32_t status = 0;        // little-endian at offset 0; 0 is a record in use
    int name_length = -1;            // the length byte at 8; -1: name.size()
    int description_length = -1;     // the length byte at 74; -1: description.size()
};

// The pattern byte at `offset` of record `index` (the header is index -1).
unsigned char pattern(int index, int offset);

// MAKEWILD.DAT: 95 pattern bytes, the length, the directory, a tail.
std::string makewild(const std::string& directory);

// The 14-byte header with `record_size` at byte 12.
std::string header(int record_size);

// One record of `record_size` bytes: status, name and description where the
// tools look, the pattern everywhere else, also in the name's and the
// description's unused positions.
std::string record_bytes(int record_size, int index, const record& r);

// The header and the records, in file order.
std::string allfiles(int record_size, const std::vector<record>& records);

// `database` with record `index`'s 61-byte description field replaced.
std::string with_field(std::string database, int record_size, int index, const std::string& field);

// A description field: the length byte and the 60 positions as given
// (`positions` must be 60 bytes).
std::string field(int length, const std::string& positions);

// The record's bytes as stored in `database`.
std::string record_in(const std::string& database, int record_size, int index);

// A home-node directory `home` holding MAKEWILD.DAT that names the
// directory `dos_directory` (as stored, e.g. "FILES\\"), and the database
// at `home`/`host_directory`/ALLFILES.DAT.  Returns the database's host path.
std::string make_board(const std::string& home, const std::string& dos_directory,
                       const std::string& host_directory, const std::string& database);

// ------------------------------------------------ another node, as tests play it

// Writes `bytes` at `offset` of the file behind the programs' back.
void poke(const std::string& path, std::int64_t offset, const std::string& bytes);

// An open file description lock on bytes of a file, held as another node
// holds a record while it updates it (or for ever, when it hangs).  The
// programs' own record locks conflict with it.  Released when it goes.
class held_lock {
public:
    held_lock(const std::string& path, std::int64_t offset, std::int64_t length);
    ~held_lock();
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;

    void release();

private:
    int fd_ = -1;
    std::int64_t offset_, length_;
};

// Replaces the file at `path` by a new file holding `bytes`, written beside
// it and renamed over it, as the board's maintenance tools replace a
// database.  Whoever has the old file open keeps the old, unlinked file.
void replace_by_rename(const std::string& path, const std::string& bytes);

// What the search's spinner writes for `count` records examined: one
// character and a backspace each, backslash, CP437 vertical line, CP437
// horizontal line, slash, and round again.
std::string spinner_turns(int count);

}  // namespace database_builder
