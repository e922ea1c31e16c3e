// Writes the fuzzers' seed corpora: small sound GIFs from the tests' GIF
// writer, comment files around the sub-block and chunk sizes, description
// files over records from the tests' database builder, and boards.
//
//   make_seeds DIRECTORY   makes DIRECTORY/<target>/<seed> for each target
#include "database_builder.h"
#include "gif_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using test_support::gif_writer;
namespace db = database_builder;

namespace {

// Seeds are named by their place in the list, so a second run overwrites them under the same
// names; files beyond the end of a list that has grown shorter stay. The directory may exist
// already.
void write_seeds(const std::filesystem::path& directory, const std::vector<std::string>& seeds)
{
    std::filesystem::create_directories(directory);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(directory / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
        out.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
    }
}

std::vector<std::string> gifs()
{
    // Between them the GIFs have a global table or none, a local one (0x81), a comment of 300
    // bytes that cannot fit one sub-block, and bytes behind the trailer. The last two have no
    // trailer, which the reference walk accepts at the end of a block. Strings with zero bytes
    // carry their length, since a plain literal would be cut at the first zero.
    return {
        gif_writer().header().image().trailer(),
        gif_writer().header("89a", 640, 480, 0xF7).comment("Sunset").image().trailer(),
        gif_writer().header("87a", 4, 2, 0x00).comment("no table\r\n").image(4, 2, 0x81).trailer(),
        gif_writer().header().graphic_control().comment(std::string(300, 'x')).image().comment("after\n").trailer(),
        gif_writer().header().extension(0xFF, {"NETSCAPE2.0", std::string("\x01\x00\x00", 3)}).image().image(4, 2, 0, 1)
            .trailer().raw("behind the trailer"),
        gif_writer().header().extension(0x01, {"plain text"}).comment(std::string("\x00\x7f\xe9\x0c", 4)).image(),
        gif_writer().header("89a", 65535, 65535, 0x80).comment("").image(),
    };
}

std::vector<std::string> comment_files()
{
    std::string chunk_and_more(32768 + 600, 'c');
    // 7 and 256 share no factor, so the bytes run through all 256 values before they repeat: 0, 7,
    // 14 and so on, with 37 * 7 = 259 wrapping to 3.
    for (std::size_t i = 0; i < chunk_and_more.size(); ++i) chunk_and_more[i] = static_cast<char>(i * 7);
    // 255 bytes is the most one sub-block holds; 256 needs a second.
    return {"", "Sunset over the bay", std::string(255, 'a'), std::string(256, 'b'), "line one\r\nline two\n",
            chunk_and_more};
}

std::vector<std::string> descriptions()
{
    std::vector<db::record> records = {
        {"PIC.GIF", "Uploaded today"},
        {"PIC.GIF", std::string(60, 'd')},
        {"PIC.GIF", "", 0, -1, 0},
        {"PIC.GIF", std::string(60, 'e'), 0, -1, 200},
    };
    std::vector<std::string> files = {"640x480x256\r\nSunset over the bay", "640x480x256\r\n", "",
                                      "65535x65535x256\r\n" + std::string(70, 'w'), "bare text\nsecond\r\n",
                                      std::string(30, 't') + "\r\nrest"};
    std::vector<std::string> seeds;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string record = db::record_bytes(297, static_cast<int>(i), records[i]);
        // Each record is joined with two of the six files, two places apart: record 0 takes files
        // 0 and 2, record 3 takes 3 and 5. The four records so reach all six files in eight seeds.
        seeds.push_back(record + files[i % files.size()]);
        seeds.push_back(record + files[(i + 2) % files.size()]);
    }
    return seeds;
}

// A key, MAKEWILD.DAT and ALLFILES.DAT in the find_record fuzzer's layout.
std::string board(const std::string& key, const std::string& makewild, const std::string& allfiles)
{
    // One byte holds the key's length and two, low byte first, that of makewild, so these must
    // stay below 256 and 65536. allfiles needs no length: it is whatever remains. The key PIC.GIF
    // gives a first byte of 7.
    std::string bytes(1, static_cast<char>(key.size()));
    bytes += key;
    bytes.push_back(static_cast<char>(makewild.size() & 0xFF));
    bytes.push_back(static_cast<char>(makewild.size() >> 8));
    return bytes + makewild + allfiles;
}

std::vector<std::string> boards()
{
    std::vector<db::record> records = {
        {"PIC.GIF", "An older upload"}, {"PIC.GIF", "Uploaded today"}, {"Name.Gif", "Mixed case"},
        {"PIC.GIF", "deleted", 1},      {"EMPTY.ZIP", ""},             {"LONG.TXT", std::string(60, 'l'), 0, -1, 100},
    };
    const std::string home = db::makewild("");
    // PIC.GIF has several records to choose from, NAME.GIF matches only without regard to case,
    // and MISSING.GIF matches none.
    return {
        board("PIC.GIF", home, db::allfiles(180, records)),
        board("NAME.GIF", home, db::allfiles(135, records)),
        board("EMPTY.ZIP", home, db::allfiles(297, records)),
        board("MISSING.GIF", home, db::allfiles(150, records)),
        board("PIC.GIF", home, db::header(180)),
        board("PIC.GIF", db::makewild("FILES\\"), db::allfiles(180, records)),
        board("ABCDEFGHIJKLMNOPQ", home, db::allfiles(140, {{"ABCDEFGHIJKLMNOPQ", "seventeen"}})),
    };
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    write_seeds(root / "list_walk", gifs());
    write_seeds(root / "strip_walk", gifs());
    write_seeds(root / "add_comment", comment_files());
    write_seeds(root / "description", descriptions());
    write_seeds(root / "find_record", boards());
    return 0;
}
