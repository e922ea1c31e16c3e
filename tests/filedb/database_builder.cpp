/*
 * Composes database images as strings in memory and puts them on disk as a separate step, so a
 * test can cut, patch or compare the bytes before a file exists. The string functions share one
 * layout: a 14-byte header, then records back to back, with the name's length at 8 and the
 * description's at 74 of a record. The remaining functions act on a file already on disk the way
 * another node would, overwriting bytes, locking a range or swapping the file.
 */
#include "database_builder.h"

#include "scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace database_builder {

// For an index of -2 or more the values run from 0x80 to 0xFE: pattern(0, 0) is 0x80 + 74 = 0xCA
// and pattern(1, 0) is 0x80 + 111 = 0xEF.
unsigned char pattern(int index, int offset)
{
    // Never 0 and never a space, so neither a zeroed nor a space-filled
    // byte passes for an untouched one.
    return static_cast<unsigned char>(0x80 + ((index + 2) * 37 + offset * 11) % 0x7F);
}

std::string makewild(const std::string& directory)
{
    std::string bytes;
    for (int i = 0; i < 95; ++i) bytes.push_back(static_cast<char>(pattern(-2, i)));
    // The length lands at offset 95 in a single byte, so 255 is the longest directory it can
    // express.
    bytes.push_back(static_cast<char>(directory.size()));
    bytes += directory;
    for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<char>(pattern(-3, i)));
    return bytes;
}

std::string header(int record_size)
{
    std::string bytes;
    for (int i = 0; i < 12; ++i) bytes.push_back(static_cast<char>(pattern(-1, i)));
    // Low byte first: 297 is 0x0129, stored as 0x29 at 12 and 0x01 at 13.
    bytes.push_back(static_cast<char>(record_size & 0xFF));
    bytes.push_back(static_cast<char>((record_size >> 8) & 0xFF));
    return bytes;
}

std::string record_bytes(int record_size, int index, const record& r)
{
    std::string bytes;
    for (int i = 0; i < record_size; ++i) bytes.push_back(static_cast<char>(pattern(index, i)));
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((r.status >> (8 * i)) & 0xFF);
    bytes[8] = static_cast<char>(r.name_length < 0 ? r.name.size() : r.name_length);
    bytes.replace(9, r.name.size(), r.name);
    bytes[74] = static_cast<char>(r.description_length < 0 ? r.description.size() : r.description_length);
    // replace() grows the string when the text runs past its end, and the size check below turns
    // that into an exception: 61 characters at 75 of a 135-byte record give 136 bytes.
    bytes.replace(75, r.description.size(), r.description);
    if (bytes.size() != static_cast<std::size_t>(record_size)) throw std::logic_error("record overflows");
    return bytes;
}

std::string allfiles(int record_size, const std::vector<record>& records)
{
    std::string bytes = header(record_size);
    for (std::size_t i = 0; i < records.size(); ++i)
        bytes += record_bytes(record_size, static_cast<int>(i), records[i]);
    return bytes;
}

std::string with_field(std::string database, int record_size, int index, const std::string& field)
{
    if (field.size() != 61) throw std::logic_error("a description field is 61 bytes");
    database.replace(14 + static_cast<std::size_t>(index) * record_size + 74, 61, field);
    return database;
}

std::string field(int length, const std::string& positions)
{
    if (positions.size() != 60) throw std::logic_error("a description field has 60 positions");
    return std::string(1, static_cast<char>(length)) + positions;
}

std::string record_in(const std::string& database, int record_size, int index)
{
    return database.substr(14 + static_cast<std::size_t>(index) * record_size, record_size);
}

std::string make_board(const std::string& home, const std::string& dos_directory,
                       const std::string& host_directory, const std::string& database)
{
    test_support::write_file(home + "/MAKEWILD.DAT", makewild(dos_directory));
    std::string directory = host_directory.empty() ? home : home + "/" + host_directory;
    std::filesystem::create_directories(directory);
    std::string path = directory + "/ALLFILES.DAT";
    test_support::write_file(path, database);
    return path;
}

std::string spinner_turns(int count)
{
    static const char characters[] = {'\\', '\xB3', '\xC4', '/'};
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(characters[i % 4]);
        bytes.push_back('\b');
    }
    return bytes;
}

void poke(const std::string& path, std::int64_t offset, const std::string& bytes)
{
    // Without O_CREAT and O_TRUNC the file must exist already, and the bytes outside the write
    // stay.
    int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    bool written = ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
}

namespace {

bool set_lock(int fd, short type, std::int64_t offset, std::int64_t length)
{
    // Zeroed because an open file description lock requires l_pid to be 0.
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = offset;
    region.l_len = length;
    // F_OFD_SETLK does not wait: a conflicting lock makes it fail at once. The lock belongs to the
    // open file description, so it conflicts even with one taken through another open in this
    // process.
    return ::fcntl(fd, F_OFD_SETLK, &region) == 0;
}

}  // namespace

held_lock::held_lock(const std::string& path, std::int64_t offset, std::int64_t length)
    : fd_(::open(path.c_str(), O_RDWR)), offset_(offset), length_(length)
{
    if (fd_ < 0 || !set_lock(fd_, F_WRLCK, offset, length)) throw std::runtime_error("cannot lock " + path);
}

held_lock::~held_lock() { release(); }

void held_lock::release()
{
    // The destructor calls this again after an explicit release, which must then do nothing.
    if (fd_ < 0) return;
    set_lock(fd_, F_UNLCK, offset_, length_);
    ::close(fd_);
    fd_ = -1;
}

void replace_by_rename(const std::string& path, const std::string& bytes)
{
    // The same directory is the same file system, which rename() needs to swap the name in one
    // step.
    const std::string beside = path + ".new";
    test_support::write_file(beside, bytes);
    if (std::rename(beside.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename over " + path);
}

}  // namespace database_builder
