#include "filedb.h"
#include "platform/ascii.h"
#include "platform/hints.h"
#include "platform/streams.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace filedb {

namespace {

// A step that failed: its message, kept for the run's end to say.
outcome failed(database& db, outcome result, const char* format, std::initializer_list<const char*> names = {})
{
    db.failed = platform::failure_of(0, format, names);
    return result;
}

// The spinner turns once per record examined: backslash, the CP437
// vertical and horizontal lines, slash, each followed by a backspace.
constexpr unsigned char spinner[4] = {0x5C, 0xB3, 0xC4, 0x2F};
constexpr char backspace = 0x08;

// The search reads this much of the database at a time, in whole records:
// enough that a large database costs about one pass of reading it, little
// enough that the run stays within a few megabytes.
constexpr std::size_t search_block_bytes = 256 << 10;

// On a terminal a turn of the spinner lasts no time at all: a million
// records would be a million frames, and their bytes would cost more than
// the search.  About 30 frames a second are drawn instead, each the
// character of the latest record examined, so the screen shows at every
// moment what it would show with every turn drawn, and ends the same.
constexpr auto spinner_frame_time = std::chrono::milliseconds(33);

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

// Each read says where: no seek before it.
bool read_at(platform::file& handle, std::int64_t position, void* data, std::size_t size)
{
    unsigned char* at = static_cast<unsigned char*>(data);
    while (size > 0) {
        long got = handle.read_at(at, size, position);
        if (got <= 0) return false;
        at += got;
        position += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool in_use_at(const unsigned char* record)
{
    for (int i = 0; i < status_size; ++i)
        if (record[status_offset + i] != 0) return false;
    return true;
}

// Upper-cases the letters a to z in eight bytes at once, as ascii_upper
// does byte by byte: a byte's high bit is set in `at_least_a` when its low
// seven bits are 'a' or more, in `above_z` when they are above 'z' (no sum
// carries into the next byte), and a byte with its own high bit set is no
// letter.  The letters lose 0x20.
std::uint64_t ascii_upper_word(std::uint64_t bytes)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    const std::uint64_t low_bits = bytes & ~high_bits;
    const std::uint64_t at_least_a = low_bits + (0x80 - 'a') * ones;
    const std::uint64_t above_z = low_bits + (0x80 - 'z' - 1) * ones;
    const std::uint64_t letters = at_least_a & ~above_z & ~bytes & high_bits;
    return bytes - (letters >> 2);
}

// The one rule for matching a stored file name against a key: the key is
// cut at a NUL, the stored name is its length-prefixed text cut at a NUL,
// a stored length above 17 (more than the name copy holds) never matches,
// and the letters a to z count as A to Z on both sides.  The key is made
// once, and the cheap tests come first, since the search asks a million
// records of which all but one differ: the key's characters are compared
// eight at a time.
struct search_key {
    explicit search_key(std::string_view key)
    {
        key = key.substr(0, std::min(key.find('\0'), key.size()));
        length = key.size();
        unsigned char upper_key[words * 8] = {};
        unsigned char counted[words * 8] = {};
        for (std::size_t i = 0; i < length && i < sizeof upper_key; ++i) {
            upper_key[i] = ascii_upper(static_cast<unsigned char>(key[i]));
            counted[i] = 0xFF;
        }
        std::memcpy(key_words, upper_key, sizeof key_words);
        std::memcpy(masks, counted, sizeof masks);
    }

    bool matches(const unsigned char* record) const
    {
        const unsigned char* name = record + file_name_offset;
        // The first eight characters first: nearly every record differs
        // there, and the words read lie inside the record whatever its
        // stored length.
        if (!word_matches(name, 0)) return false;
        std::size_t stored = name[0];
        // A NUL can only shorten the stored name, and the key holds none,
        // so a stored length below the key's is no match; a match in the
        // key's characters means no NUL among them, and the stored text
        // then ends where the key does if its length or a NUL says so.
        // The words read lie inside the record, which reaches at least to
        // the end of the description field.
        if (stored > static_cast<std::size_t>(longest_name) || stored < length) return false;
        for (std::size_t word = 1; word * 8 < length; ++word)
            if (!word_matches(name, word)) return false;
        return stored == length || name[1 + length] == 0;
    }

    bool word_matches(const unsigned char* name, std::size_t word) const
    {
        std::uint64_t bytes;
        std::memcpy(&bytes, name + 1 + word * 8, sizeof bytes);
        return ((ascii_upper_word(bytes) ^ key_words[word]) & masks[word]) == 0;
    }

    // Enough words for the longest name that can match.
    static constexpr std::size_t words = (longest_name + 7) / 8;
    static_assert(file_name_offset + 1 + words * 8 <= smallest_record);
    std::size_t length = 0;
    std::uint64_t key_words[words] = {};
    std::uint64_t masks[words] = {};   // the bytes of each word that the key has
};

outcome cannot_read(database& db) { return failed(db, outcome::read_failed, "\nERROR!...cannot read %s", {db.path}); }

// The end of the last whole record: a partial one behind it is another
// node's, still being written.
std::int64_t whole_records_end(const database& db, std::int64_t length)
{
    if (length < header_size) return header_size;
    return header_size + (length - header_size) / db.record_size * db.record_size;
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
    return failed(db, outcome::database_replaced,
                  "\nERROR!...%s was replaced or removed since the search; nothing written to it", {db.path});
}

// The old bytes of the part of the description field that a failed write
// changed, written back in one call and flushed.
bool put_back(database& db, const file_record& old, long count, std::int64_t field_at)
{
    return db.handle.write_at(description(old), static_cast<std::size_t>(count), field_at) == count &&
           db.handle.flush_data_to_disk();
}

// The checks and the write of write_record, made while the record's lock
// is held.
outcome write_locked(database& db, const std::function<void(file_record&)>& change, require what)
{
    const std::int64_t position = db.record_position;

    // 1. The database's name still holds the file that was searched.
    if (!still_named(db)) return replaced(db);

    // 2. The record as it stands now, not as the search saw it: another
    //    node may have written it since.
    file_record fresh;
    if (!read_at(db.handle, position, fresh.bytes.data(), static_cast<std::size_t>(db.record_size)))
        return cannot_read(db);

    // 3. Still the record found: in use, and the same file's.
    if (!in_use(fresh) || !name_matches(fresh, db.key))
        return failed(db, outcome::record_changed, "\nERROR!...%s changed in database; nothing written",
                      {db.key.c_str()});

    // 4. For noteclr, still the description the operator was shown.
    if (what == require::same_name_and_description && !same_description(fresh, db.record))
        return failed(db, outcome::description_changed,
                      "\nERROR!...the description of %s changed in database; nothing written", {db.key.c_str()});

    // 5. The change goes on the fresh copy, and only its description field
    //    is written, in one call: no byte outside it can change, whatever
    //    lies there.  It is on the disk before the run can end with 0.
    const file_record before = fresh;
    change(fresh);
    const std::int64_t field_at = position + description_offset;
    const long put = db.handle.write_at(description(fresh), description_field_size, field_at);
    if (put != description_field_size || !db.handle.flush_data_to_disk()) {
        // Cut short (a full disk, a size limit) or not flushed: the part
        // written gets its old bytes back and nothing else is written, so
        // the failure leaves the record as it was.
        if (put > 0 && !put_back(db, before, put, field_at))
            return failed(db, outcome::write_failed,
                          "\nERROR!...cannot write %s\nERROR!...cannot put back the description of %s; it may be"
                          " part written",
                          {db.path, db.key.c_str()});
        return failed(db, outcome::write_failed, "\nERROR!...cannot write %s", {db.path});
    }
    db.record = fresh;

    // 6. Still the board's file after the write: a replacement that came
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

outcome open_file_database(database& db, access how)
{
    // 1. MAKEWILD.DAT lies in the home-node directory, the current one.
    platform::file makewild = platform::file::open_read(makewild_name, platform::name_use::read);
    if (!makewild.is_open()) {
        failed(db, outcome::makewild_missing, "\n\nCannot open MAKEWILD.DAT.\nRun from WC Home Node.");
        db.failed.met = makewild.open_hints();
        return outcome::makewild_missing;
    }

    // 2. The directory's length at byte 95, its characters behind it.
    unsigned char length = 0;
    constexpr const char* too_short = "\n\nMAKEWILD.DAT is too short to name the database directory.";
    if (!makewild.seek(directory_length_offset))
        return failed(db, outcome::makewild_damaged, "\n\nCannot read MAKEWILD.DAT.");
    long got = makewild.read(&length, 1);
    if (got < 0) return failed(db, outcome::makewild_damaged, "\n\nCannot read MAKEWILD.DAT.");
    if (got == 0) return failed(db, outcome::makewild_damaged, too_short);
    if (length > longest_directory) {
        std::string longer = "\n\nThe database directory in MAKEWILD.DAT is longer than ";
        longer += std::to_string(longest_directory);
        longer += " characters.";
        return failed(db, outcome::makewild_damaged, longer.c_str());
    }
    char directory[longest_directory + 1] = "";
    if (!read_exactly(makewild, directory, length)) return failed(db, outcome::makewild_damaged, too_short);
    directory[length] = '\0';
    makewild.close();

    // 3. The directory is used as stored: no separator is added.
    std::size_t directory_length = std::strlen(directory);
    std::memcpy(db.path, directory, directory_length);
    std::memcpy(db.path + directory_length, database_name, std::strlen(database_name) + 1);

    // 4. Deny-none: other nodes keep the database open while we run.  One
    //    that refuses writing may still be read where only a look is
    //    sure; why the write was refused is kept for when one is asked.
    //    The hints come behind the message.
    db.handle = platform::file::open_read_write(db.path);
    platform::hints refused = db.handle.open_hints();
    if (!db.handle.is_open() && how == access::read_if_refused &&
        db.handle.why() == platform::open_failure::other) {
        platform::file reading = platform::file::open_read(db.path);
        if (reading.is_open()) {
            db.handle = std::move(reading);
            db.read_only = true;
            db.write_refusal = std::move(refused);
        } else {
            refused.add(reading.open_hints());
        }
    }
    if (!db.handle.is_open()) {
        failed(db, outcome::database_missing, "\a\n\n\rCannot open %s -- check MakeWild!.", {db.path});
        refused.add(platform::missing_hint(db.path));
        db.failed.met = std::move(refused);
        return outcome::database_missing;
    }

    // 5. The header gives the record size, which must hold the description
    //    field and fit the record buffer.
    db_header header;
    if (!read_at(db.handle, 0, header.bytes.data(), header.bytes.size())) {
        db.handle.close();
        return failed(db, outcome::database_damaged, "\n\n%s is shorter than its header.", {db.path});
    }
    db.record_size = record_size(header);
    if (db.record_size < smallest_record || db.record_size > largest_record) {
        db.handle.close();
        std::string sizes = "\n\n%s has a record size of ";
        sizes += std::to_string(db.record_size);
        sizes += "; it must be ";
        sizes += std::to_string(smallest_record);
        sizes += " to ";
        sizes += std::to_string(largest_record);
        sizes += ".";
        return failed(db, outcome::database_damaged, sizes.c_str(), {db.path});
    }

    // A part of a record after the whole ones is another node's append in
    // progress: it is neither waited for nor refused, and never written.
    return outcome::done;
}

outcome find_record(database& db, std::string_view key)
{
    // An empty name is no file's: it would match a record whose name is
    // empty, such as the zero bytes a power cut leaves.
    if (search_key(key).length == 0) {
        db.handle.close();
        return failed(db, outcome::empty_key, "\nERROR!...no file name to locate in database");
    }
    db.key.assign(key);
    const std::int64_t size = db.record_size;
    // The length is taken again: other nodes append records meanwhile.  Only
    // whole records are searched; one being appended is not there yet.
    const std::int64_t length = db.handle.length();
    if (length < 0) {
        outcome result = cannot_read(db);
        db.handle.close();
        return result;
    }

    const std::int64_t block_records = static_cast<std::int64_t>(search_block_bytes) / size;
    auto block = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(block_records * size));
    // Redirected, every turn is written: one spinner character and a
    // backspace per record, sent once per block.  The turns repeat every
    // four records, so a block's are a piece of one long run of them,
    // made once, that begins at the block's first spinner index.  On a
    // terminal a frame is drawn and sent when its time has come, checked
    // once per block.
    const bool on_terminal = db.out().shows_on_terminal();
    std::string turns;
    if (!on_terminal) {
        turns.resize(static_cast<std::size_t>(2 * (block_records + 3)));
        for (std::size_t at = 0; at < turns.size(); at += 2) {
            turns[at] = static_cast<char>(spinner[at / 2 % 4]);
            turns[at + 1] = backspace;
        }
    }
    int latest_turn = -1;   // the spinner index of the latest record examined
    int drawn_turn = -1;    // the one on the screen
    std::chrono::steady_clock::time_point drawn_at;
    auto draw_latest_turn = [&] {
        const char frame[2] = {static_cast<char>(spinner[latest_turn]), backspace};
        db.out().write(frame, sizeof frame);
        drawn_turn = latest_turn;
    };

    // The last whole record is the first examined; the first starts behind
    // the header.  Each block holds the records from `position` down.
    const search_key wanted(key);
    // The search's reads, block by block from the end of the database down.
    platform::backward_reader reader(db.handle, header_size, length);
    std::int64_t position = whole_records_end(db, length) - size;
    while (position >= header_size) {
        std::int64_t count = std::min(block_records, (position - header_size) / size + 1);
        std::int64_t lowest = position - (count - 1) * size;
        if (!reader.read(lowest, block.get(), static_cast<std::size_t>(count * size))) {
            outcome result = cannot_read(db);
            db.handle.close();
            return result;
        }
        // The records from the block's last down to the first, or to the
        // one found.
        std::int64_t i = count - 1;
        while (i >= 0 && !(wanted.matches(block.get() + i * size) && in_use_at(block.get() + i * size))) --i;
        const bool found = i >= 0;
        const std::int64_t examined = found ? count - i : count;
        const int first_turn = db.spinner_index;
        latest_turn = static_cast<int>((first_turn + examined - 1) % 4);
        db.spinner_index = static_cast<int>((first_turn + examined) % 4);
        if (!on_terminal) db.out().write(turns.data() + 2 * first_turn, static_cast<std::size_t>(2 * examined));

        if (found) {
            // A space over the last spinner character.
            db.out().put(' ');
            const unsigned char* bytes = block.get() + i * size;
            std::memcpy(db.record.bytes.data(), bytes, static_cast<std::size_t>(size));
            db.record_position = lowest + i * size;
            pstr_to_cstr(db.name_copy, file_name(db.record));
            return outcome::done;
        }
        position = lowest - size;
        if (!on_terminal) continue;
        const auto now = std::chrono::steady_clock::now();
        if (drawn_turn < 0 || now - drawn_at >= spinner_frame_time) {
            draw_latest_turn();
            db.out().flush();
            drawn_at = now;
        }
    }

    // The last character examined stays on the screen.
    if (on_terminal && latest_turn != drawn_turn) draw_latest_turn();
    db.handle.close();
    const std::string searched(key);
    failed(db, outcome::not_found, "\nERROR!...cannot locate %s in database", {searched.c_str()});
    db.failed.met.add(platform::unquoted_hint(key));
    return outcome::not_found;
}

outcome write_record(database& db, const std::function<void(file_record&)>& change, require what)
{
    // Another node that follows the same rule waits for this lock, and we
    // for its, but no longer than the platform's bound: a node that hung
    // holding a record must not hang this one.
    const std::int64_t position = db.record_position;
    if (db.read_only) {
        failed(db, outcome::read_only, "\nERROR!...%s may be read here, not written; nothing written", {db.path});
        db.failed.met = db.write_refusal;
        return outcome::read_only;
    }
    // What the run is doing is on the screen while the lock is waited for.
    db.out().flush();
    if (!db.handle.lock(position, db.record_size)) {
        if (db.handle.why_not_locked() == platform::lock_failure::held_elsewhere)
            return failed(db, outcome::record_locked,
                          "\nERROR!...the record of %s is locked by another node; nothing written", {db.key.c_str()});
        return failed(db, outcome::lock_failed, "\nERROR!...cannot lock the record in %s", {db.path});
    }
    outcome result = write_locked(db, change, what);
    // A failed unlock is left to the close that follows, which drops it.
    db.handle.unlock(position, db.record_size);
    return result;
}

outcome close_file_database(database& db)
{
    if (!db.handle.is_open() || db.handle.close()) return outcome::done;
    return failed(db, outcome::write_failed, "\nERROR!...cannot write %s", {db.path});
}

void say_failure(database& db)
{
    if (!db.failed) return;
    platform::write_message(db.out(), db.failed);
    if (!db.failed.met.empty()) {
        // Behind the message on the screen both streams share.
        db.out().flush();
        platform::write_hints(platform::standard_error(), db.failed.met);
    }
    db.failed = {};
}

}  // namespace filedb
