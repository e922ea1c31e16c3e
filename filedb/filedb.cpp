#include "filedb.h"
#include "ascii.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace filedb {

namespace {

// The spinner turns once per record examined: backslash, the CP437
// vertical and horizontal lines, slash, each followed by a backspace.
constexpr unsigned char spinner[4] = {0x5C, 0xB3, 0xC4, 0x2F};
constexpr char backspace = 0x08;

// The search reads this much of the database at a time, in whole records:
// enough that a large database costs about one pass of reading it, little
// enough that the run stays within a few megabytes.
constexpr std::size_t search_block_bytes = 256 << 10;

platform::output_stream& out() { return platform::standard_output(); }

using platform::ascii_upper;

// A short read counts as a failure: the bytes asked for lie inside the file.
bool read_exactly(platform::file& handle, void* data, std::size_t size)
{
    unsigned char* at = static_cast<unsigned char*>(data);
    while (size > 0) {
        long got = handle.read(at, size);
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool read_at(platform::file& handle, std::int64_t position, void* data, std::size_t size)
{
    return handle.seek(position) && read_exactly(handle, data, size);
}

bool in_use_at(const unsigned char* record)
{
    for (int i = 0; i < status_size; ++i)
        if (record[status_offset + i] != 0) return false;
    return true;
}

// The one rule for matching a stored file name against a key: the key is
// cut at a NUL, the stored name is its length-prefixed text cut at a NUL,
// a stored length above 17 (more than the name copy holds) never matches,
// and the letters a to z count as A to Z on both sides.  The key is made
// once, and the cheap tests come first, since the search asks a million
// records of which all but one differ.
struct search_key {
    explicit search_key(std::string_view key)
    {
        key = key.substr(0, std::min(key.find('\0'), key.size()));
        length = key.size();
        for (std::size_t i = 0; i < length && i < sizeof upper_key; ++i)
            upper_key[i] = ascii_upper(static_cast<unsigned char>(key[i]));
    }

    bool matches(const unsigned char* record) const
    {
        const unsigned char* name = record + file_name_offset;
        std::size_t stored = name[0];
        // A NUL can only shorten the stored name, and the key holds none,
        // so a stored length below the key's is no match; a match in the
        // key's characters means no NUL among them, and the stored text
        // then ends where the key does if its length or a NUL says so.
        if (stored > static_cast<std::size_t>(longest_name) || stored < length) return false;
        for (std::size_t i = 0; i < length; ++i)
            if (ascii_upper(name[1 + i]) != upper_key[i]) return false;
        return stored == length || name[1 + length] == 0;
    }

    std::size_t length = 0;
    unsigned char upper_key[longest_name] = {};
};

outcome cannot_read(database& db)
{
    out().print("\nERROR!...cannot read %s", db.path);
    return outcome::read_failed;
}

// Records are counted back from the end of the file, so a file that is not
// the header and whole records (a node that crashed while appending leaves
// part of one) puts every position off by the odd bytes.
outcome check_whole_records(database& db, std::int64_t length)
{
    if ((length - header_size) % db.record_size == 0) return outcome::done;
    out().print("\n\n%s is damaged: its length of %lld bytes is not the %d-byte header and whole records of "
                "%d bytes.",
                db.path, static_cast<long long>(length), header_size, db.record_size);
    return outcome::database_damaged;
}

// True while the database's name holds the very file that the handle has
// open.  A maintenance tool that replaces ALLFILES.DAT by a rename leaves
// the old file open here and unlinked: a write to it reaches no node.
bool still_named(database& db)
{
    std::optional<platform::file_identity> open = db.handle.identity();
    return open && open == platform::identity_of(db.path);
}

outcome replaced(database& db)
{
    out().print("\nERROR!...%s was replaced or removed since the search; nothing written to it", db.path);
    return outcome::database_replaced;
}

// The checks and the write of write_record, made while the record's lock
// is held.
outcome write_locked(database& db, const std::function<void(file_record&)>& change, require what)
{
    const std::int64_t position = db.record_position;

    // 1. The database's name still holds the file that was searched.
    if (!still_named(db)) return replaced(db);

    // 2. The file is still the header and whole records, so the position
    //    still lands on the record's start.
    const std::int64_t length = db.handle.length();
    if (length < 0) return cannot_read(db);
    outcome whole = check_whole_records(db, length);
    if (whole != outcome::done) return whole;

    // 3. The record as it stands now, not as the search saw it: another
    //    node may have written it since.
    file_record fresh;
    if (!read_at(db.handle, position, fresh.bytes.data(), static_cast<std::size_t>(db.record_size)))
        return cannot_read(db);

    // 4. Still the record found: in use, and the same file's.
    if (!in_use(fresh) || !name_matches(fresh, db.key)) {
        out().print("\nERROR!...%s changed in database; nothing written", db.key.c_str());
        return outcome::record_changed;
    }

    // 5. For noteclr, still the description the operator was shown.
    if (what == require::same_name_and_description && !same_description(fresh, db.record)) {
        out().print("\nERROR!...the description of %s changed in database; nothing written", db.key.c_str());
        return outcome::description_changed;
    }

    // 6. The change goes on the fresh copy, and only its description field
    //    is written: no byte outside it can change, whatever lies there.
    change(fresh);
    db.record = fresh;
    if (!db.handle.seek(position + description_offset) ||
        !db.handle.write(description(db.record), description_field_size)) {
        out().print("\nERROR!...cannot write %s", db.path);
        return outcome::write_failed;
    }

    // 7. Still the board's file after the write: a replacement that came
    //    between step 1 and the write took the write away with the old file.
    if (!still_named(db)) return replaced(db);
    return outcome::done;
}

}  // namespace

int record_size(const db_header& header)
{
    auto value = static_cast<std::uint16_t>(header.bytes[record_size_offset] |
                                            header.bytes[record_size_offset + 1] << 8);
    return static_cast<std::int16_t>(value);
}

bool in_use(const file_record& record) { return in_use_at(record.bytes.data()); }

char* pstr_to_cstr(char* destination, std::size_t destination_size, const unsigned char* source)
{
    if (destination_size == 0) return destination;
    int length = static_cast<signed char>(source[0]);
    std::size_t count = length > 0 ? static_cast<std::size_t>(length) : 0;
    count = std::min(count, destination_size - 1);
    std::memcpy(destination, source + 1, count);
    destination[count] = '\0';
    return destination;
}

bool name_matches(const file_record& record, std::string_view key)
{
    return search_key(key).matches(record.bytes.data());
}

bool same_description(const file_record& one, const file_record& other)
{
    const unsigned char* a = description(one);
    const unsigned char* b = description(other);
    std::size_t counted = std::min<std::size_t>(a[0], description_characters);
    return a[0] == b[0] && std::memcmp(a + 1, b + 1, counted) == 0;
}

int exit_status(outcome result) { return result == outcome::done ? 0 : 1; }

outcome open_file_database(database& db)
{
    // 1. MAKEWILD.DAT lies in the home-node directory, the current one.
    platform::file makewild = platform::file::open_read(makewild_name, platform::name_use::read);
    if (!makewild.is_open()) {
        out().write("\n\nCannot open MAKEWILD.DAT.\nRun from WC Home Node.");
        return outcome::makewild_missing;
    }

    // 2. The directory's length at byte 95, its characters behind it.
    unsigned char length = 0;
    if (!makewild.seek(directory_length_offset)) {
        out().write("\n\nCannot read MAKEWILD.DAT.");
        return outcome::makewild_damaged;
    }
    long got = makewild.read(&length, 1);
    if (got < 0) {
        out().write("\n\nCannot read MAKEWILD.DAT.");
        return outcome::makewild_damaged;
    }
    if (got == 0) {
        out().write("\n\nMAKEWILD.DAT is too short to name the database directory.");
        return outcome::makewild_damaged;
    }
    if (length > longest_directory) {
        out().print("\n\nThe database directory in MAKEWILD.DAT is longer than %d characters.",
                    longest_directory);
        return outcome::makewild_damaged;
    }
    char directory[longest_directory + 1] = "";
    if (!read_exactly(makewild, directory, length)) {
        out().write("\n\nMAKEWILD.DAT is too short to name the database directory.");
        return outcome::makewild_damaged;
    }
    directory[length] = '\0';
    makewild.close();

    // 3. The directory is used as stored: no separator is added.
    std::size_t directory_length = std::strlen(directory);
    std::memcpy(db.path, directory, directory_length);
    std::memcpy(db.path + directory_length, database_name, std::strlen(database_name) + 1);

    // 4. Deny-none: other nodes keep the database open while we run.
    db.handle = platform::file::open_read_write(db.path);
    if (!db.handle.is_open()) {
        out().print("\a\n\n\rCannot open %s -- check MakeWild!.", db.path);
        return outcome::database_missing;
    }

    // 5. The header gives the record size, which must hold the description
    //    field and fit the record buffer.
    db_header header;
    if (!read_at(db.handle, 0, header.bytes.data(), header.bytes.size())) {
        out().print("\n\n%s is shorter than its header.", db.path);
        db.handle.close();
        return outcome::database_damaged;
    }
    db.record_size = record_size(header);
    if (db.record_size < smallest_record || db.record_size > largest_record) {
        out().print("\n\n%s has a record size of %d; it must be %d to %d.", db.path, db.record_size,
                    smallest_record, largest_record);
        db.handle.close();
        return outcome::database_damaged;
    }

    // 6. The rest of the file is whole records.
    const std::int64_t file_length = db.handle.length();
    outcome result = file_length < 0 ? cannot_read(db) : check_whole_records(db, file_length);
    if (result != outcome::done) db.handle.close();
    return result;
}

outcome find_record(database& db, std::string_view key)
{
    db.key.assign(key);
    const std::int64_t size = db.record_size;
    // The length is taken again: other nodes append records meanwhile.
    const std::int64_t length = db.handle.length();
    outcome checked = length < 0 ? cannot_read(db) : check_whole_records(db, length);
    if (checked != outcome::done) {
        db.handle.close();
        return checked;
    }

    const std::int64_t block_records = static_cast<std::int64_t>(search_block_bytes) / size;
    auto block = std::make_unique<unsigned char[]>(static_cast<std::size_t>(block_records * size));
    // One spinner character and a backspace per record, sent once per block
    // so that a terminal gets one write per block, not two per record.
    auto turns = std::make_unique<char[]>(static_cast<std::size_t>(block_records * 2 + 1));

    // The last record ends at the end of the file; the first starts behind
    // the header.  Each block holds the records from `position` down.
    const search_key wanted(key);
    std::int64_t position = length - size;
    while (position >= header_size) {
        std::int64_t count = std::min(block_records, (position - header_size) / size + 1);
        std::int64_t lowest = position - (count - 1) * size;
        if (!read_at(db.handle, lowest, block.get(), static_cast<std::size_t>(count * size))) {
            outcome result = cannot_read(db);
            db.handle.close();
            return result;
        }
        std::size_t turned = 0;
        for (std::int64_t i = count - 1; i >= 0; --i, position -= size) {
            turns[turned++] = static_cast<char>(spinner[db.spinner_index]);
            turns[turned++] = backspace;
            db.spinner_index = (db.spinner_index + 1) % 4;

            const unsigned char* bytes = block.get() + i * size;
            if (!in_use_at(bytes) || !wanted.matches(bytes)) continue;

            // Found: a space over the last spinner character.
            turns[turned++] = ' ';
            out().write(turns.get(), turned);
            std::memcpy(db.record.bytes.data(), bytes, static_cast<std::size_t>(size));
            db.record_position = position;
            pstr_to_cstr(db.name_copy, file_name(db.record));
            return outcome::done;
        }
        out().write(turns.get(), turned);
    }

    db.handle.close();
    out().print("\nERROR!...cannot locate %.*s in database", static_cast<int>(key.size()), key.data());
    return outcome::not_found;
}

outcome write_record(database& db, const std::function<void(file_record&)>& change, require what)
{
    // Another node that follows the same rule waits for this lock, and we
    // for its, but no longer than the platform's bound: a node that hung
    // holding a record must not hang this one.
    const std::int64_t position = db.record_position;
    if (!db.handle.lock(position, db.record_size)) {
        if (db.handle.why_not_locked() == platform::lock_failure::held_elsewhere) {
            out().print("\nERROR!...the record of %s is locked by another node; nothing written", db.key.c_str());
            return outcome::record_locked;
        }
        out().print("\nERROR!...cannot lock the record in %s", db.path);
        return outcome::lock_failed;
    }
    outcome result = write_locked(db, change, what);
    // A failed unlock is left to the close that follows, which drops it.
    db.handle.unlock(position, db.record_size);
    return result;
}

outcome close_file_database(database& db)
{
    if (!db.handle.is_open() || db.handle.close()) return outcome::done;
    out().print("\nERROR!...cannot write %s", db.path);
    return outcome::write_failed;
}

}  // namespace filedb
