// The backwards search over any MAKEWILD.DAT and ALLFILES.DAT, then the
// write-back of an erased description: a file shorter than its header or
// with a bad record size is refused, a part of a record after the whole ones
// is never read or written, an empty key is refused, the record found must
// be the last whole one that is in use and carries the key, and the
// database may change only in that record's description field.
//
// The input: a key length byte and the key, a 16-bit length and
// MAKEWILD.DAT's bytes, then ALLFILES.DAT's bytes.
#include "filedb.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace fuzz_support;

namespace {

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

std::string up_to_nul(const std::string& text) { return text.substr(0, text.find('\0')); }

bool reference_match(const std::string& record, const std::string& key)
{
    std::size_t stored = static_cast<unsigned char>(record[8]);
    if (stored > filedb::longest_name) return false;
    std::string name = up_to_nul(record.substr(9, stored));
    std::string wanted = up_to_nul(key);
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (upper(static_cast<unsigned char>(name[i])) != upper(static_cast<unsigned char>(wanted[i]))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_work_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = as_string(data, size);
    std::size_t at = 0;
    auto take = [&](std::size_t n) {
        n = std::min(n, input.size() - at);
        std::string piece = input.substr(at, n);
        at += n;
        return piece;
    };
    std::string length_byte = take(1);
    const std::string key = take(length_byte.empty() ? 0 : static_cast<unsigned char>(length_byte[0]) % 32);
    std::string makewild_length = take(2);
    makewild_length.resize(2, '\0');
    const std::string makewild = take(static_cast<unsigned char>(makewild_length[0]) |
                                      static_cast<unsigned char>(makewild_length[1]) << 8);
    const std::string database = take(input.size());

    // A directory that could lead out of the working directory is not run.
    std::string directory;
    if (makewild.size() > 95) directory = up_to_nul(makewild.substr(96, static_cast<unsigned char>(makewild[95])));
    if (directory.find("..") != std::string::npos || directory.find(':') != std::string::npos ||
        (!directory.empty() && (directory[0] == '/' || directory[0] == '\\')))
        return 0;

    write_file("makewild.dat", makewild);
    write_file("ALLFILES.DAT", database);

    filedb::database db;
    filedb::outcome opened = filedb::open_file_database(db);
    bool makewild_sound = makewild.size() >= 96 && static_cast<unsigned char>(makewild[95]) <= filedb::longest_directory &&
                          makewild.size() >= 96u + static_cast<unsigned char>(makewild[95]);
    if (!makewild_sound) {
        if (opened != filedb::outcome::makewild_damaged) fail("a damaged MAKEWILD.DAT was taken");
        return 0;
    }
    if (opened == filedb::outcome::database_missing && !directory.empty()) return 0;
    int record_size = database.size() >= 14 ? static_cast<std::int16_t>(static_cast<unsigned char>(database[12]) |
                                                                         static_cast<unsigned char>(database[13]) << 8)
                                            : 0;
    bool header_sound = database.size() >= 14 && record_size >= filedb::smallest_record && record_size <= filedb::largest_record;
    if (!header_sound) {
        if (opened != filedb::outcome::database_damaged) fail("a damaged ALLFILES.DAT was taken");
        return 0;
    }
    if (opened != filedb::outcome::done) fail("a sound database could not be opened");

    // From the last whole record back to the first, behind the header: a
    // part of a record after them is an append in progress, never read.
    const std::int64_t whole_end =
        14 + static_cast<std::int64_t>(database.size() - 14) / record_size * record_size;
    std::int64_t expected = -1;
    for (std::int64_t position = whole_end - record_size; position >= 14; position -= record_size) {
        std::string record = database.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(record_size));
        if (record.compare(0, 4, std::string(4, '\0')) == 0 && reference_match(record, key)) {
            expected = position;
            break;
        }
    }

    filedb::outcome found = filedb::find_record(db, key);
    if (up_to_nul(key).empty()) {
        if (found != filedb::outcome::empty_key) fail("an empty key was searched for");
        if (db.handle.is_open()) fail("the database stayed open after an empty key");
        if (read_file("ALLFILES.DAT") != database) fail("an empty key changed the database");
        return 0;
    }
    if (expected < 0) {
        if (found != filedb::outcome::not_found) fail("a record was found where none carries the key");
        if (read_file("ALLFILES.DAT") != database) fail("a search that found nothing changed the database");
        return 0;
    }
    if (found != filedb::outcome::done) fail("the key's record was not found");
    if (db.record_position != expected) fail("a record other than the last one carrying the key was found");
    std::string stored_name = up_to_nul(database.substr(static_cast<std::size_t>(expected) + 9,
                                                        static_cast<unsigned char>(database[expected + 8])));
    if (stored_name != db.name_copy) fail("the name copy is not the stored name");

    filedb::outcome written = filedb::write_record(db, [](filedb::file_record& record) {
        std::memset(filedb::description(record), 0, filedb::description_field_size);
    });
    if (written != filedb::outcome::done || filedb::close_file_database(db) != filedb::outcome::done)
        fail("the found record could not be written back");
    std::string after = database;
    after.replace(static_cast<std::size_t>(expected) + filedb::description_offset, filedb::description_field_size,
                  std::string(filedb::description_field_size, '\0'));
    if (read_file("ALLFILES.DAT") != after) fail("the write-back changed more than the description field");
    return 0;
}
