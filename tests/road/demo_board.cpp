/*
 * Builds a small board on disk and reads descriptions back out of its database. make() creates the
 * directories, writes the GIF from picture(), then the database, and last the MAKEWILD.DAT that
 * names the database's directory in DOS form. describe() works on the raw bytes of whatever
 * database it is given, so it also shows what was changed after make() ran; both rely on the same
 * record_size.
 */
#include "demo_board.h"

#include "database_builder.h"
#include "gif_writer.h"
#include "scratch.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace demo_board {

std::string picture()
{
    using test_support::gif_writer;
    return gif_writer()
        .header("87a", 320, 200, 0xF7)
        .graphic_control(50).image(320, 200, 0, 0)
        .graphic_control(50).image(320, 200, 0, 1)
        .graphic_control(50).image(160, 100, 0x80, 0)
        .trailer();
}

board make(const std::string& root)
{
    board b;
    b.drive_d = root + "/drive-d";
    b.home_node = root + "/node1";
    std::filesystem::create_directories(b.drive_d + "/PICS");
    std::filesystem::create_directories(b.home_node);
    b.picture = b.drive_d + "/PICS/sunset.gif";
    test_support::write_file(b.picture, picture());

    static const char* kinds[] = {"ZIP", "ARJ", "LZH", "TXT", "GIF"};
    std::vector<database_builder::record> records;
    for (int i = 0; i < record_count; ++i) {
        // The picture takes the place of generated file 217, so the total stays at record_count.
        if (i == picture_record) {
            records.push_back({"SUNSET.GIF", stored_description});
            continue;
        }
        char name[16];
        std::snprintf(name, sizeof name, "FILE%04d.%s", i, kinds[i % 5]);
        records.push_back({name, "Demo file number " + std::to_string(i)});
    }
    std::filesystem::create_directories(b.drive_d + "/FILES");
    b.database = b.drive_d + "/FILES/ALLFILES.DAT";
    test_support::write_file(b.database, database_builder::allfiles(record_size, records));
    test_support::write_file(b.home_node + "/MAKEWILD.DAT", database_builder::makewild("D:\\FILES\\"));
    return b;
}

std::string describe(const std::string& database, const std::string& name)
{
    std::string bytes = test_support::read_file(database);
    // Steps back one record at a time from the last, so the latest match wins. The offset is
    // signed: a file shorter than a record starts below zero and gives "no record".
    for (long at = static_cast<long>(bytes.size()) - record_size; at >= 14; at -= record_size) {
        std::string record = bytes.substr(static_cast<std::size_t>(at), record_size);
        if (record.compare(0, 4, std::string(4, '\0')) != 0) continue;
        unsigned length = static_cast<unsigned char>(record[8]);
        if (record.compare(9, length, name) != 0 || length != name.size()) continue;
        unsigned description_length = static_cast<unsigned char>(record[74]);
        // The length is reported as stored, but the text stops at 60 characters, so a larger
        // length byte cannot pull in bytes after them.
        std::string text = record.substr(75, std::min(description_length, 60u));
        return "length " + std::to_string(description_length) + ": \"" + test_support::escaped(text) + "\"";
    }
    return "no record";
}

}  // namespace demo_board
