// Bad input for every program, end to end: cut and random GIFs, outsized
// pictures and comment files, damaged boards, odd length bytes and hostile
// arguments.  Each run is checked for an ordinary exit (no signal), its
// status, its message, and the files it left: nothing may change but what
// that run is there to change.
#include "database_builder.h"
#include "gif_decode.h"
#include "gif_writer.h"
#include "run.h"
#include "scratch.h"
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

using namespace test_support;
namespace db = database_builder;

namespace {

using files = std::map<std::string, std::string>;

// Every file under `directory`, by its path inside it, with its bytes.
files snapshot(const std::string& directory)
{
    files all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        if (entry.is_regular_file())
            all[std::filesystem::relative(entry.path(), directory).string()] = read_file(entry.path().string());
    return all;
}

std::string differences(const files& left, const files& wanted)
{
    std::string text;
    for (const auto& [name, bytes] : wanted) {
        auto found = left.find(name);
        if (found == left.end())
            text += "missing " + escaped(name) + "\n";
        else if (found->second != bytes)
            text += "changed " + escaped(name) + ": " + std::to_string(found->second.size()) + " bytes, wanted " +
                    std::to_string(bytes.size()) + "\n";
    }
    for (const auto& [name, bytes] : left)
        if (!wanted.count(name)) text += "left behind " + escaped(name) + "\n";
    return text;
}

// Runs the program in a fresh directory holding `before`; checks that it
// ended by itself with `status` and left exactly `after`.
run_result run_checked(const std::string& program, const std::vector<std::string>& arguments, const files& before,
                       const files& after, int status, const std::string& input = "")
{
    scratch_dir directory;
    for (const auto& [name, bytes] : before) {
        std::filesystem::path path = directory / name;
        std::filesystem::create_directories(path.parent_path());
        write_file(path.string(), bytes);
    }
    run_options options;
    options.directory = directory.path();
    options.input = input;
    run_result result = run(program, arguments, options);
    EXPECT_LT(result.status, 128) << "ended by signal " << result.status - 128;
    EXPECT_EQ(result.status, status) << "out: " << escaped(result.out) << "\nerr: " << escaped(result.err);
    EXPECT_EQ(differences(snapshot(directory.path()), after), "");
    return result;
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The message of a read error; 336, a file shorter than a header, names
// the file and its length in a hint behind it.
std::string read_error(int number, std::size_t length = 0)
{
    std::string message = "Error (line " + std::to_string(number) + "): Read error from GIF file.\r\n";
    if (number == 336)
        message += "\"PIC.GIF\" holds " + std::to_string(length) + " bytes, fewer than the 13 of a GIF header\r\n";
    return message;
}

// The Comment Extension pixnote writes for `bytes`: each 32768-byte chunk
// cut from its own start into 255-byte sub-blocks and a shorter remainder.
std::string comment_extension(const std::string& bytes)
{
    std::string out = "\x21\xfe";
    for (std::size_t chunk = 0; chunk < bytes.size(); chunk += 32768) {
        std::size_t end = std::min(bytes.size(), chunk + 32768);
        for (std::size_t at = chunk; at < end; at += 255) {
            std::size_t n = std::min<std::size_t>(255, end - at);
            out.push_back(static_cast<char>(n));
            out.append(bytes, at, n);
        }
    }
    return out + std::string(1, '\0');
}

// A small GIF and where its blocks end: a 4-colour table, a comment, a
// graphic control extension, one image, the trailer.
struct small_gif {
    std::string bytes;
    std::size_t header_end, comment_end, control_end, image_end;
};

small_gif make_small_gif()
{
    small_gif gif;
    gif_writer writer;
    writer.header("87a", 4, 2, 0x81);
    gif.header_end = writer.bytes().size();
    writer.comment("Hi");
    gif.comment_end = writer.bytes().size();
    writer.graphic_control();
    gif.control_end = writer.bytes().size();
    writer.image();
    gif.image_end = writer.bytes().size();
    writer.trailer();
    gif.bytes = writer.bytes();
    return gif;
}

const std::string jotter_keys = "x\r\r";   // the description x, Enter, Enter to store

}  // namespace

// ------------------------------------------------------------------ GIFs

TEST(bad_gif, cut_at_every_length)
{
    const small_gif gif = make_small_gif();
    // The fixture as the rules lay it out: 13 + 12 table bytes, 21 FE 02 H i 00,
    // 21 F9 04 and four bytes and 00, then the image from its separator.
    ASSERT_EQ(gif.header_end, 25u);
    ASSERT_EQ(gif.comment_end, 31u);
    ASSERT_EQ(gif.control_end, 39u);
    const std::size_t image_start_end = gif.control_end + 11;   // separator, 9 descriptor bytes, code size
    const std::string note = "x";
    auto boundary = [&](std::size_t n) {
        return n == gif.header_end || n == gif.comment_end || n == gif.control_end || n == gif.image_end;
    };

    for (std::size_t length = 0; length < gif.bytes.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        const std::string cut = gif.bytes.substr(0, length);
        const files before = {{"PIC.GIF", cut}, {"NOTE", note}};

        // Listing, raw and readable: the error where the cut falls.
        int list_error = length < 13                          ? 336
                         : length < gif.header_end            ? 346
                         : boundary(length)                   ? 0
                         : length == gif.header_end + 1       ? 542   // the label is missing
                         : length < gif.comment_end           ? 515   // inside the comment
                         : length < gif.control_end           ? 542   // inside a skipped extension
                         : length < image_start_end           ? 583
                                                              : 542;  // inside the image data
        for (const char* option : {"-v", "-tv"}) {
            SCOPED_TRACE(option);
            run_result listed = run_checked(PIXNOTE_PROGRAM, {option, "pic.gif"}, before, before, list_error ? 1 : 0);
            if (list_error) {
                EXPECT_EQ(listed.err, read_error(list_error, length));
            } else {
                EXPECT_EQ(listed.out, length > gif.header_end ? "4x2x4\r\nHi" : "4x2x4\r\n");
            }
        }

        // Deleting: the GIF is replaced only by a whole stripped stream.
        int delete_error = length < 13                        ? 336
                           : length < gif.header_end          ? 346
                           : boundary(length)                 ? 0
                           : length == gif.header_end + 1     ? 559   // the label is missing
                           : length < gif.comment_end         ? 542   // skipping the comment
                           : length < gif.control_end         ? 559   // copying an extension
                           : length < image_start_end         ? 616
                                                              : 559;  // copying the image data
        files stripped = before;
        if (!delete_error) {
            stripped["PIC.GIF"] = gif.bytes.substr(0, gif.header_end);
            if (length >= gif.control_end)
                stripped["PIC.GIF"] += gif.bytes.substr(gif.comment_end, gif.control_end - gif.comment_end);
            if (length >= gif.image_end)
                stripped["PIC.GIF"] += gif.bytes.substr(gif.control_end, gif.image_end - gif.control_end);
        }
        {
            SCOPED_TRACE("-d");
            run_result deleted = run_checked(PIXNOTE_PROGRAM, {"-d", "pic.gif"}, before, stripped, delete_error ? 1 : 0);
            if (delete_error) {
                EXPECT_EQ(deleted.err, read_error(delete_error, length));
            }
        }

        // Adding copies the rest without looking at it: only a cut header fails.
        int add_error = length < 13 ? 336 : length < gif.header_end ? 346 : 0;
        files added = before;
        if (!add_error)
            added["PIC.GIF"] = "GIF89a" + cut.substr(6, gif.header_end - 6) + "\x21\xfe\x01x" + std::string(1, '\0') +
                               cut.substr(gif.header_end);
        {
            SCOPED_TRACE("-a");
            run_result add = run_checked(PIXNOTE_PROGRAM, {"-a", "pic.gif", "note"}, before, added, add_error ? 1 : 0);
            if (add_error) {
                EXPECT_EQ(add.err, read_error(add_error, length));
            }
        }

        // jotter reads 11 bytes: 'G' first and the packed byte last.
        files jotted = before;
        if (length >= 11) jotted["pixnote.sdi"] = "x";
        {
            SCOPED_TRACE("jotter");
            run_result entry = run_checked(JOTTER_PROGRAM, {"pic"}, before, jotted, length >= 11 ? 0 : 1, jotter_keys);
            if (length < 11) {
                EXPECT_TRUE(ends_with(entry.out, "\r\n? -- Invalid GIF file!!\r\n")) << escaped(entry.out);
            }
        }
    }
}

TEST(bad_gif, random_bytes)
{
    std::mt19937 random(1992);
    auto noise = [&](std::size_t length) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        return bytes;
    };

    // Not a GIF at all: refused before anything is written.
    for (std::size_t length : {13u, 14u, 100u, 781u, 4096u, 70000u}) {
        SCOPED_TRACE("noise of " + std::to_string(length));
        std::string bytes = noise(length);
        if (bytes[0] == 'G') bytes[0] = 'g';
        const files before = {{"PIC.GIF", bytes}, {"NOTE", "x"}};
        const std::string refused = "Error (line 341): \"PIC.GIF\" is not a GIF file.\r\n";
        for (std::vector<std::string> arguments : std::vector<std::vector<std::string>>{
                 {"pic.gif"}, {"-t", "pic.gif"}, {"-d", "pic.gif"}, {"-a", "pic.gif", "note"}}) {
            SCOPED_TRACE(arguments[0]);
            EXPECT_EQ(run_checked(PIXNOTE_PROGRAM, arguments, before, before, 1).err, refused);
        }
        run_result entry = run_checked(JOTTER_PROGRAM, {"pic"}, before, before, 1, jotter_keys);
        EXPECT_TRUE(ends_with(entry.out, "\r\n? -- Invalid GIF file!!\r\n")) << escaped(entry.out);
    }

    // A GIF header without a colour table over noise whose first byte starts
    // no block: the walks refuse it, adding copies it as it stands.
    for (std::size_t length : {14u, 100u, 1000u, 70000u}) {
        SCOPED_TRACE("header over noise of " + std::to_string(length));
        std::string bytes = "GIF89a" + noise(length - 6);
        bytes[10] = static_cast<char>(bytes[10] & 0x7F);
        while (bytes[13] == 0x21 || bytes[13] == 0x2C || bytes[13] == 0x3B) ++bytes[13];
        const files before = {{"PIC.GIF", bytes}, {"NOTE", "x"}};
        EXPECT_EQ(run_checked(PIXNOTE_PROGRAM, {"pic.gif"}, before, before, 1).err,
                  "Error (line 597): Bad data in GIF stream.\r\n");
        EXPECT_EQ(run_checked(PIXNOTE_PROGRAM, {"-d", "pic.gif"}, before, before, 1).err,
                  "Error (line 634): Bad data in GIF stream.\r\n");
        files added = before;
        added["PIC.GIF"] = bytes.substr(0, 13) + "\x21\xfe\x01x" + std::string(1, '\0') + bytes.substr(13);
        run_checked(PIXNOTE_PROGRAM, {"-a", "pic.gif", "note"}, before, added, 0);
        files jotted = before;
        jotted["pixnote.sdi"] = "x";
        run_checked(JOTTER_PROGRAM, {"pic"}, before, jotted, 0, jotter_keys);
    }
}

TEST(bad_gif, largest_dimensions)
{
    gif_writer plain;
    plain.header("89a", 65535, 65535, 0xF7).image().trailer();
    gif_writer commented;
    commented.header("89a", 65535, 65535, 0xF7).comment("Sunset").image().trailer();
    const files before = {{"PIC.GIF", commented}};

    EXPECT_EQ(run_checked(PIXNOTE_PROGRAM, {"-v", "pic"}, before, before, 0).out, "65535x65535x256\r\nSunset");
    run_checked(PIXNOTE_PROGRAM, {"-d", "pic"}, before, {{"PIC.GIF", plain}}, 0);
    run_result entry = run_checked(JOTTER_PROGRAM, {"pic"}, before, {{"PIC.GIF", commented}, {"pixnote.sdi", "x"}}, 0,
                                   jotter_keys);
    EXPECT_NE(entry.out.find("Continue description - 44 more characters."), std::string::npos) << escaped(entry.out);
    // Fed keys are not echoed: the tag and its space stand before the prompt.
    EXPECT_NE(entry.out.find("\r\n 65535x65535x256 \r\n\r\n<enter>"), std::string::npos) << escaped(entry.out);
}

TEST(bad_gif, comment_file_of_megabytes)
{
    // 96 whole chunks and 17 bytes: 96 x 129 sub-blocks and one more, each
    // with its size byte, between the introducer and the terminator.
    std::string comment(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < comment.size(); ++i) comment[i] = static_cast<char>((i * 131) >> 3);
    gif_writer picture;
    picture.header("87a", 4, 2, 0x80).image().trailer();   // a 6-byte colour table: the header ends at 19
    const std::string gif = picture;
    const files before = {{"PIC.GIF", gif}, {"BIG.TXT", comment}};

    files after = before;
    after["PIC.GIF"] = "GIF89a" + gif.substr(6, 13) + comment_extension(comment) + gif.substr(19);
    run_checked(PIXNOTE_PROGRAM, {"-a", "pic", "big.txt"}, before, after, 0);
    EXPECT_EQ(after["PIC.GIF"].size(), gif.size() + 2 + comment.size() + 96 * 129 + 1 + 1);

    decoded_gif decoded = decode_gif(after["PIC.GIF"]);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.comments.size(), 1u);
    EXPECT_TRUE(decoded.comments[0] == comment);
}

// ------------------------------------------------------------------ boards

namespace {

const std::string key = "PIC.GIF";
const std::string sdi = "640x480x256\r\nSunset";
// Tag, space and description, the rest of the 60 positions spaces.
const std::string posted = db::field(18, "640x480x256 Sunset" + std::string(42, ' '));
const std::string erased(61, '\0');

files board(const std::string& database, const std::string& makewild = db::makewild("FILES\\"))
{
    return {{"MAKEWILD.DAT", makewild}, {"FILES/ALLFILES.DAT", database}, {"pixnote.sdi", sdi}};
}

files with_database(files board, const std::string& database)
{
    board["FILES/ALLFILES.DAT"] = database;
    return board;
}

}  // namespace

namespace {

// Both database tools on a board: notepost posts, noteclr is told yes.
enum class tool { notepost, noteclr };

run_result run_tool(tool which, const files& before, const files& after, int status)
{
    if (which == tool::notepost) return run_checked(NOTEPOST_PROGRAM, {"C:\\PICS\\PIC.GIF"}, before, after, status);
    return run_checked(NOTECLR_PROGRAM, {"pic.gif"}, before, after, status, "y\n");
}

void makewild_cut_at_every_length(tool which)
{
    const std::vector<db::record> records = {{"OTHER.GIF", "Something else"}, {key, "Uploaded today"}};
    const std::string database = db::allfiles(150, records);
    const std::string changed = db::with_field(database, 150, 1, which == tool::notepost ? posted : erased);
    const std::string makewild = db::makewild("FILES\\");
    const std::size_t directory_end = 96 + 6;
    const std::string too_short = "\r\n\r\nMAKEWILD.DAT is too short to name the database directory.";

    for (std::size_t length = 0; length < makewild.size(); ++length) {
        SCOPED_TRACE("MAKEWILD.DAT cut at " + std::to_string(length));
        const files before = board(database, makewild.substr(0, length));
        const bool whole = length >= directory_end;
        run_result result = run_tool(which, before, whole ? with_database(before, changed) : before, whole ? 0 : 1);
        if (!whole) {
            EXPECT_TRUE(ends_with(result.out, too_short)) << escaped(result.out);
        }
    }
}

void allfiles_cut_at_every_length(tool which)
{
    // The key's record is the last, so every cut loses it: behind the
    // header the whole records before the cut are searched, and a part of
    // a record after them is an append in progress, not damage.
    const std::vector<db::record> records = {{"OTHER.GIF", "Something else"}, {key, "Uploaded today"}};
    const std::string database = db::allfiles(135, records);
    ASSERT_EQ(database.size(), 14u + 2 * 135);
    for (std::size_t length = 0; length < database.size(); ++length) {
        SCOPED_TRACE("ALLFILES.DAT cut at " + std::to_string(length));
        const files before = board(database.substr(0, length));
        const std::string message = length < 14 ? "\r\n\r\nFILES\\ALLFILES.DAT is shorter than its header."
                                                : "\r\nERROR!...cannot locate PIC.GIF in database";
        run_result result = run_tool(which, before, before, 1);
        EXPECT_TRUE(ends_with(result.out, message)) << escaped(result.out);
    }
}

void partial_record_at_the_end(tool which)
{
    // Another node is appending a record and has written its first k
    // bytes.  Counted back from the end, the last "record" would start k
    // bytes into the real last one, where this one's uploader put bytes
    // that look like PIC.GIF's record in use.  The records are counted from
    // the header instead: the real PIC.GIF is written, at once, and the
    // part behind the whole records is left as it is.
    for (int size : {135, 297}) {
        const std::vector<db::record> records = {{"OTHER.GIF", "Something else"}, {key, "Uploaded today"},
                                                 {"LAST.GIF", "Last upload"}};
        const std::string whole = db::allfiles(size, records);
        const std::string appended = db::record_bytes(size, 3, {"NEW.GIF", "Half written"});
        for (int k : {0, 1, 4, 9, 74, 100, size - 1}) {
            SCOPED_TRACE("records of " + std::to_string(size) + " and " + std::to_string(k) + " bytes");
            std::string database = whole + appended.substr(0, static_cast<std::size_t>(k));
            // The record-like bytes, inside LAST.GIF's record where the
            // shifted count would find a record: a zero status, PIC.GIF.
            if (k >= 4) {
                const std::size_t fake = 14 + 2 * static_cast<std::size_t>(size) + static_cast<std::size_t>(k);
                database.replace(fake, 4, std::string(4, '\0'));
                database.replace(fake + 8, 8, "\x07PIC.GIF");
            }
            const files before = board(database);
            const std::string changed = db::with_field(database, size, 1, which == tool::notepost ? posted : erased);
            run_tool(which, before, with_database(before, changed), 0);
        }
    }
}

}  // namespace

// Each damage on each database tool, a test of its own so that they run
// side by side.
struct board_damage {
    const char* name;
    void (*check)(tool);
};
const board_damage damages[] = {
    {"makewild_cut_at_every_length", makewild_cut_at_every_length},
    {"allfiles_cut_at_every_length", allfiles_cut_at_every_length},
    {"partial_record_at_the_end", partial_record_at_the_end},
};

class damaged_board : public ::testing::TestWithParam<std::tuple<board_damage, tool>> {};

TEST_P(damaged_board, is_refused_or_read_as_far_as_it_is_whole)
{
    std::get<0>(GetParam()).check(std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(bad_board, damaged_board,
                         ::testing::Combine(::testing::ValuesIn(damages), ::testing::Values(tool::notepost, tool::noteclr)),
                         [](const auto& named) {
                             return std::string(std::get<0>(named.param).name) +
                                    (std::get<1>(named.param) == tool::notepost ? "_notepost" : "_noteclr");
                         });

TEST(bad_board, an_empty_name_is_no_file_not_even_a_record_of_zeros)
{
    // A power cut leaves a record of zero bytes: in use, its name empty.
    const std::string database = db::allfiles(150, {{"OTHER.GIF", "Something else"}, {key, "Uploaded today"}}) +
                                 std::string(150, '\0');
    const files before = board(database);
    const std::string refusal = "\r\nERROR!...no file name to locate in database";
    run_result post = run_checked(NOTEPOST_PROGRAM, {"D:\\PICS\\X.GIF\\"}, before, before, 1);
    EXPECT_TRUE(ends_with(post.out, refusal)) << escaped(post.out);
    EXPECT_EQ(post.out.find("Putting"), std::string::npos);
    run_result clear = run_checked(NOTECLR_PROGRAM, {""}, before, before, 1, "y\n");
    EXPECT_EQ(clear.out, refusal);
}

TEST(bad_board, record_sizes)
{
    const std::vector<db::record> records = {{"OTHER.GIF", "Something else"}, {key, "Uploaded today"}};
    struct row {
        int stored;          // the 16 bits at header byte 12
        const char* shown;   // as the message gives it, read as a signed number
    };
    const row refused[] = {{0, "0"},       {1, "1"},        {134, "134"},       {298, "298"},
                           {65535, "-1"},  {-1, "-1"},      {-135, "-135"},     {-32768, "-32768"}};
    for (const row& r : refused) {
        SCOPED_TRACE(std::string("record size ") + r.shown);
        std::string database = db::header(r.stored) + db::allfiles(150, records).substr(14);
        const files before = board(database);
        const std::string message =
            std::string("\r\n\r\nFILES\\ALLFILES.DAT has a record size of ") + r.shown + "; it must be 135 to 297.";
        EXPECT_TRUE(ends_with(run_checked(NOTEPOST_PROGRAM, {"C:\\PICS\\PIC.GIF"}, before, before, 1).out, message));
        EXPECT_EQ(run_checked(NOTECLR_PROGRAM, {"pic.gif"}, before, before, 1, "y\n").out, message);
    }
    for (int size : {135, 297}) {
        SCOPED_TRACE("record size " + std::to_string(size));
        const std::string database = db::allfiles(size, records);
        const files before = board(database);
        run_checked(NOTEPOST_PROGRAM, {"C:\\PICS\\PIC.GIF"}, before,
                    with_database(before, db::with_field(database, size, 1, posted)), 0);
        run_checked(NOTECLR_PROGRAM, {"pic.gif"}, before, with_database(before, db::with_field(database, size, 1, erased)),
                    0, "y\n");
    }
}

TEST(bad_board, name_length_bytes)
{
    // noteclr looks for the whole name the record stores; a stored name the
    // 17-character copy cannot hold never matches.
    struct row {
        int length_byte;
        std::string stored;   // the name's characters as stored (at most the 65 before the description)
        std::string key;
        int status;
    };
    const std::string letters = "Abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklm";   // 65
    const row rows[] = {
        // An empty key is refused: it is no file's name, though it matches.
        {0, "", "", 1},
        {17, letters.substr(0, 17), letters.substr(0, 17), 0},
        {18, letters.substr(0, 18), letters.substr(0, 18), 1},
        {60, letters.substr(0, 60), letters.substr(0, 60), 1},
        {61, letters.substr(0, 61), letters.substr(0, 61), 1},
        {127, letters, letters, 1},
        {128, letters, letters, 1},
        {255, letters, letters, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("name length byte " + std::to_string(r.length_byte));
        const std::string database =
            db::allfiles(150, {{"OTHER.GIF", "Something else"}, {r.stored, "Uploaded today", 0, r.length_byte}});
        const files before = board(database);
        run_result clear = run_checked(NOTECLR_PROGRAM, {r.key}, before, before, r.status, "n\n");
        if (r.key.empty()) {
            EXPECT_EQ(clear.out, "\r\nERROR!...no file name to locate in database");
        } else if (r.status) {
            EXPECT_TRUE(ends_with(clear.out, "\r\nERROR!...cannot locate " + upper(r.key) + " in database"));
        } else {
            EXPECT_TRUE(ends_with(clear.out, "\r\n" + r.stored + ": Uploaded today\r\n\r\nErase Description (y/n)?"))
                << escaped(clear.out);
        }

        // notepost's key is PIC.GIF: only the length 7 makes the stored PIC.GIF its name.
        const std::string pic = db::allfiles(150, {{"OTHER.GIF", "Something else"}, {"PIC.GIF", "Uploaded", 0, r.length_byte}});
        const files board_of_pic = board(pic);
        run_result post = run_checked(NOTEPOST_PROGRAM, {"C:\\PICS\\PIC.GIF"}, board_of_pic, board_of_pic, 1);
        EXPECT_TRUE(ends_with(post.out, "\r\nERROR!...cannot locate PIC.GIF in database")) << escaped(post.out);
    }
}

TEST(bad_board, description_length_bytes)
{
    const std::string sixty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567";
    struct row {
        int length_byte;
        std::string shown;          // what noteclr's prompt shows
        std::string kept_by_post;   // positions 19 to 60 after notepost's "640x480x256 Sunset"
        std::string kept_by_tag;    // positions 1 to 49 when the description line is empty
    };
    const std::string spaces_42(42, ' ');
    const row rows[] = {
        {0, "", spaces_42, std::string(49, ' ')},
        {17, sixty.substr(0, 17), spaces_42, sixty.substr(0, 17) + std::string(32, ' ')},
        {18, sixty.substr(0, 18), spaces_42, sixty.substr(0, 18) + std::string(31, ' ')},
        {60, sixty, sixty.substr(18), sixty.substr(0, 49)},
        {61, sixty, sixty.substr(18), sixty.substr(0, 49)},
        {127, sixty, sixty.substr(18), sixty.substr(0, 49)},
        // Every length above 60 shows the 60 characters a yes erases.
        {128, sixty, sixty.substr(18), sixty.substr(0, 49)},
        {255, sixty, sixty.substr(18), sixty.substr(0, 49)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("description length byte " + std::to_string(r.length_byte));
        const std::string database =
            db::allfiles(150, {{"OTHER.GIF", "Something else"}, {key, sixty, 0, -1, r.length_byte}});
        const files before = board(database);

        run_result clear = run_checked(NOTECLR_PROGRAM, {"pic.gif"}, before,
                                       with_database(before, db::with_field(database, 150, 1, erased)), 0, "y\n");
        EXPECT_TRUE(ends_with(clear.out, "\r\nPIC.GIF: " + r.shown + "\r\n\r\nErase Description (y/n)?"))
            << escaped(clear.out);

        run_checked(NOTEPOST_PROGRAM, {"C:\\PICS\\PIC.GIF"}, before,
                    with_database(before, db::with_field(database, 150, 1,
                                                         db::field(18, "640x480x256 Sunset" + r.kept_by_post))),
                    0);

        files tag_only = before;
        tag_only["pixnote.sdi"] = "640x480x256\r\n";
        run_checked(NOTEPOST_PROGRAM, {"C:\\PICS\\PIC.GIF"}, tag_only,
                    with_database(tag_only, db::with_field(database, 150, 1, db::field(60, r.kept_by_tag + "640x480x256"))),
                    0);
    }
}

// ------------------------------------------------------------------ files that are not files

namespace {

void lay_out(const scratch_dir& directory, const files& all)
{
    for (const auto& [name, bytes] : all) {
        std::filesystem::path path = directory / name;
        std::filesystem::create_directories(path.parent_path());
        write_file(path.string(), bytes);
    }
}

}  // namespace

TEST(bad_files, a_fifo_or_a_device_is_refused_at_once)
{
    // Each file the kit opens, made a FIFO that nobody writes, or a link to
    // /dev/zero, which never ends: refused as it is opened, with the reason
    // on standard error, before anything is written.
    const small_gif gif = make_small_gif();
    const std::string database = db::allfiles(150, {{"OTHER.GIF", "Something else"}, {key, "Uploaded today"}});
    files base = board(database);
    base["PIC.GIF"] = gif.bytes;
    base["NOTE"] = "Sunset";
    struct row {
        const char* name;
        const char* program;
        std::vector<std::string> arguments;
        const char* file;   // the file that is not one
        std::string input;
        bool as_device = true;
    };
    const row rows[] = {
        {"pixnote lists the GIF", PIXNOTE_PROGRAM, {"-v", "PIC"}, "PIC.GIF", ""},
        {"pixnote adds to the GIF", PIXNOTE_PROGRAM, {"-a", "PIC", "NOTE"}, "PIC.GIF", ""},
        {"pixnote deletes from the GIF", PIXNOTE_PROGRAM, {"-d", "PIC"}, "PIC.GIF", ""},
        {"pixnote adds the comment file", PIXNOTE_PROGRAM, {"-a", "PIC", "NOTE"}, "NOTE", ""},
        {"pixnote deletes for the comment file", PIXNOTE_PROGRAM, {"-ad", "PIC", "NOTE"}, "NOTE", ""},
        {"jotter reads the GIF", JOTTER_PROGRAM, {"PIC"}, "PIC.GIF", jotter_keys},
        // A link there is replaced, not written through (jotter_board).
        {"jotter stores pixnote.sdi", JOTTER_PROGRAM, {"PIC"}, "pixnote.sdi", jotter_keys, false},
        {"notepost reads pixnote.sdi", NOTEPOST_PROGRAM, {"C:\\PICS\\PIC.GIF"}, "pixnote.sdi", ""},
        {"notepost finds the board", NOTEPOST_PROGRAM, {"C:\\PICS\\PIC.GIF"}, "MAKEWILD.DAT", ""},
        {"notepost opens the database", NOTEPOST_PROGRAM, {"C:\\PICS\\PIC.GIF"}, "FILES/ALLFILES.DAT", ""},
        {"noteclr finds the board", NOTECLR_PROGRAM, {"pic.gif"}, "MAKEWILD.DAT", "y\n"},
        {"noteclr opens the database", NOTECLR_PROGRAM, {"pic.gif"}, "FILES/ALLFILES.DAT", "y\n"},
    };
    for (const row& r : rows) {
        for (bool device : {false, true}) {
            if (device && !r.as_device) continue;
            SCOPED_TRACE(std::string(r.name) + (device ? " as /dev/zero" : " as a FIFO"));
            scratch_dir directory;
            files before = base;
            before.erase(r.file);
            lay_out(directory, before);
            const std::string odd = directory / r.file;
            std::filesystem::create_directories(std::filesystem::path(odd).parent_path());
            ASSERT_EQ(device ? ::symlink("/dev/zero", odd.c_str()) : ::mkfifo(odd.c_str(), 0644), 0);
            run_options options;
            options.directory = directory.path();
            options.input = r.input;
            options.timeout_seconds = 10;
            const auto started = std::chrono::steady_clock::now();
            run_result result = run(r.program, r.arguments, options);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
            EXPECT_EQ(result.status, 1) << "out: " << escaped(result.out) << "\nerr: " << escaped(result.err);
            EXPECT_NE(result.err.find("could not be opened: it is not a regular file\r\n"), std::string::npos)
                << escaped(result.err);
            EXPECT_EQ(differences(snapshot(directory.path()), before), "");
        }
    }

    // /dev/zero reached through a drive mapping, as a comment file: the copy
    // would grow until the disk is full.
    const files& before = base;
    scratch_dir directory;
    lay_out(directory, before);
    run_options options;
    options.environment["DOSDRIVE_D"] = "/dev";
    options.directory = directory.path();
    options.timeout_seconds = 10;
    run_result result = run(PIXNOTE_PROGRAM, {"-a", "PIC", "D:\\ZERO"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error (line 714): Could not open \"D:\\ZERO\".\r\n"
                          "\"D:\\ZERO\" is /dev/zero, which could not be opened: it is not a regular file\r\n");
    EXPECT_EQ(differences(snapshot(directory.path()), before), "");
}

// ------------------------------------------------------------------ arguments

namespace {

// An argument of n characters is n - 4 filler characters and ".gif" (0 is
// the empty argument).  Where a name can exist (up to 255 bytes) the GIF is
// there, and the board has a record of that name.  The statuses by length:
// pixnote takes a name of 99 characters, jotter of 63, notepost a path of 79
// and a base name of 13, noteclr finds a stored name of 17.
struct argument_row {
    std::size_t length;
    int pixnote, jotter, notepost, noteclr, isgif;
};
const argument_row argument_rows[] = {
    {0, 1, 1, 0, 1, 1},     {5, 0, 0, 0, 0, 0},     {13, 0, 0, 0, 0, 0},    {14, 0, 0, 1, 0, 0},
    {17, 0, 0, 1, 0, 0},    {18, 0, 0, 1, 1, 0},    {63, 0, 0, 1, 1, 0},    {64, 0, 1, 1, 1, 0},
    {79, 0, 1, 1, 1, 0},    {80, 0, 1, 1, 1, 0},    {99, 0, 1, 1, 1, 0},    {100, 1, 1, 1, 1, 0},
    {255, 1, 1, 1, 1, 0},   {256, 1, 1, 1, 1, 0},   {300, 1, 1, 1, 1, 0},
};

struct filler {
    const char* name;
    std::string (*make)(std::size_t);
};
const filler fillers[] = {
    {"letters", [](std::size_t n) { return std::string(n, 'p'); }},
    {"spaces", [](std::size_t n) {
         std::string text;
         for (std::size_t i = 0; i < n; ++i) text.push_back(i % 2 ? ' ' : static_cast<char>('a' + i % 26));
         return text;
     }},
    {"percent", [](std::size_t n) {
         const std::string formats = "%s%n%d%x%%";
         std::string text;
         for (std::size_t i = 0; i < n; ++i) text.push_back(formats[i % formats.size()]);
         return text;
     }},
    {"non-ASCII", [](std::size_t n) {
         std::string text;
         for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(0x80 + (i * 7) % 0x80));
         return text;
     }},
};

struct argument_case {
    std::string argument;
    const argument_row& row;
    files before;
    std::string database;
};

// Every filler at every length, each in a directory of its own.
void for_each_argument(void (*check)(const argument_case&))
{
    const small_gif gif = make_small_gif();
    for (const filler& f : fillers) {
        for (const argument_row& r : argument_rows) {
            const std::string argument = r.length == 0 ? "" : f.make(r.length - 4) + ".gif";
            ASSERT_EQ(argument.size(), r.length);
            SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(r.length) + " characters");
            std::vector<db::record> records = {{"OTHER.GIF", "Something else"}};
            if (r.length > 0 && r.length <= 17) records.push_back({argument, "Uploaded today"});
            const std::string database = db::allfiles(150, records);
            files before = board(database);
            if (r.length > 0 && r.length <= 255) before[argument] = gif.bytes;
            check({argument, r, before, database});
        }
    }
}

}  // namespace

TEST(bad_arguments, pixnote)
{
    for_each_argument([](const argument_case& c) {
        run_result listed = run_checked(PIXNOTE_PROGRAM, {"-v", c.argument}, c.before, c.before, c.row.pixnote);
        if (c.row.length == 0) {
            // The hint says where the name with only its ".GIF" was looked for.
            const std::string message = "Error (line 333): Cannot open \".GIF\" for input.\r\n.GIF is /";
            const std::string where = "/.GIF, which does not exist\r\n";
            EXPECT_EQ(listed.err.substr(0, message.size()), message) << escaped(listed.err);
            ASSERT_GE(listed.err.size(), where.size());
            EXPECT_EQ(listed.err.substr(listed.err.size() - where.size()), where) << escaped(listed.err);
        } else if (c.row.pixnote) {
            EXPECT_EQ(upper(listed.err), upper("Error (line 710): Name \"" + c.argument + "\" is too long.\r\n"));
        } else {
            EXPECT_EQ(listed.out, "4x2x4\r\nHi");
        }
    });
}

TEST(bad_arguments, jotter)
{
    for_each_argument([](const argument_case& c) {
        files jotted = c.before;
        if (!c.row.jotter) jotted["pixnote.sdi"] = "x";
        run_result entry = run_checked(JOTTER_PROGRAM, {c.argument}, c.before, jotted, c.row.jotter, jotter_keys);
        if (c.row.length == 0) {
            EXPECT_TRUE(ends_with(entry.out, "\r\nCannot open .GIF.\r\n")) << escaped(entry.out);
        } else if (c.row.jotter) {
            EXPECT_EQ(entry.out, "\r\nFile name too long -- 63 characters at most!");
        } else {
            EXPECT_NE(entry.out.find("                    " + upper(c.argument)), std::string::npos);
        }
    });
}

TEST(bad_arguments, notepost)
{
    for_each_argument([](const argument_case& c) {
        files after = c.before;
        if (c.row.length > 0 && !c.row.notepost)
            after["FILES/ALLFILES.DAT"] = db::with_field(c.database, 150, 1, posted);
        run_result post = run_checked(NOTEPOST_PROGRAM, {c.argument}, c.before, after, c.row.notepost);
        if (c.row.length == 0) {
            EXPECT_EQ(post.out, "");
        } else if (!c.row.notepost) {
            EXPECT_TRUE(ends_with(post.out, "\r\nPutting description in " + upper(c.argument) + ".")) << escaped(post.out);
        } else if (c.row.length < 80) {
            EXPECT_TRUE(ends_with(post.out, "\r\nERROR!...the file name is longer than 13 characters."));
        } else {
            EXPECT_TRUE(ends_with(post.out, "\r\nERROR!...the path is longer than 79 characters."));
        }
        if (c.row.length > 0) {
            EXPECT_NE(post.out.find("Testing " + upper(c.argument) + "\r\n"), std::string::npos);
        }
    });
}

TEST(bad_arguments, noteclr)
{
    for_each_argument([](const argument_case& c) {
        run_result clear = run_checked(NOTECLR_PROGRAM, {c.argument}, c.before, c.before, c.row.noteclr, "n\n");
        if (c.argument.empty()) {
            EXPECT_EQ(clear.out, "\r\nERROR!...no file name to locate in database");
        } else if (c.row.noteclr) {
            EXPECT_TRUE(ends_with(clear.out, "\r\nERROR!...cannot locate " + upper(c.argument) + " in database"));
        } else {
            EXPECT_TRUE(ends_with(clear.out, "\r\n" + c.argument + ": Uploaded today\r\n\r\nErase Description (y/n)?"));
        }
    });
}

TEST(bad_arguments, isgif)
{
    for_each_argument([](const argument_case& c) {
        run_result tested = run_checked(ISGIF_PROGRAM, {c.argument}, c.before, c.before, c.row.isgif);
        EXPECT_EQ(tested.out + tested.err, "");
    });
}

// ---------------------------------------------------------------- hostile names in hints

TEST(bad_names, a_hint_shows_a_hostile_name_on_a_terminal_and_keeps_its_bytes_redirected)
{
    // CR, BS, BS, BEL, TAB in a name from an upload or an argument: in a
    // hint on a terminal they show as the DOS console's glyphs, as on
    // standard output, and move nothing; redirected, the hint has them as
    // they are.  DIR is the board's directory.
    const std::string codes = "\r\b\b\a\t";
    const std::string glyphs = "\u266a\u25d8\u25d8\u2022\u25cb";
    struct row {
        const char* what;
        const char* program;
        std::vector<std::string> arguments;
        std::function<void(const std::string& dir)> setup;
        std::string hint;   // with CODES where the name's control codes stand
    };
    auto nothing = [](const std::string&) {};
    const row rows[] = {
        {"a GIF that is not there", PIXNOTE_PROGRAM, {"-v", "A" + codes + "B.GIF"}, nothing,
         "ACODESB.GIF is DIR/ACODESB.GIF, which does not exist"},
        {"a GIF that is a directory", PIXNOTE_PROGRAM, {"-v", "A" + codes + "B.GIF"},
         [&](const std::string& dir) { ::mkdir((dir + "/A" + codes + "B.GIF").c_str(), 0755); },
         "\"ACODESB.GIF\" is DIR/ACODESB.GIF, which could not be opened: it is a directory"},
        {"a GIF with a twin", PIXNOTE_PROGRAM, {"-v", "A" + codes + "B.GIF"},
         [&](const std::string& dir) {
             write_file(dir + "/A" + codes + "B.GIF", "one");
             write_file(dir + "/a" + codes + "b.gif", "two");
         },
         "\"ACODESB.GIF\" is ambiguous: ACODESB.GIF and aCODESb.gif differ only in case"},
        {"an option", PIXNOTE_PROGRAM, {"--" + codes}, nothing,
         "pixnote: unknown option --CODES; pixnote --help lists the options"},
        {"a name without .GIF", NOTEPOST_PROGRAM, {"A" + codes + "B"}, nothing,
         "notepost: \"ACODESB\" has no .GIF in it, so nothing was done"},
        {"a name with a directory", NOTECLR_PROGRAM, {"X\\A" + codes + "B.GIF"},
         [](const std::string& dir) { db::make_board(dir, "", ".", db::allfiles(150, {{"OTHER.GIF", ""}})); },
         "the database stores file names without drive or directory: noteclr \"ACODESB.GIF\""},
        {"an option to noteclr", NOTECLR_PROGRAM, {"-" + codes}, nothing,
         "noteclr: unknown option -CODES (taken as a file's name)"},
    };
    auto with = [](std::string text, const std::string& dir, const std::string& shown) {
        for (std::size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir);
        for (std::size_t at; (at = text.find("CODES")) != std::string::npos;) text.replace(at, 5, shown);
        return text;
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        {
            scratch_dir dir;
            r.setup(dir.path());
            run_options options;
            options.directory = dir.path();
            options.input_file = "/dev/null";
            run_result result = run(r.program, r.arguments, options);
            std::string wanted = with(r.hint, std::filesystem::canonical(dir.path()).string(), codes);
            EXPECT_NE(result.err.find(wanted), std::string::npos) << escaped(result.err);
        }
        scratch_dir dir;
        r.setup(dir.path());
        terminal_session session(r.program, r.arguments, dir.path(), {{"LC_ALL", "C.UTF-8"}, {"TERM", "dumb"}});
        session.send("n\r");
        std::string screen = session.collect(400);
        session.wait_for_exit();
        std::string wanted = with(r.hint, std::filesystem::canonical(dir.path()).string(), glyphs);
        EXPECT_NE(screen.find(wanted), std::string::npos) << escaped(screen);
        // The spinner's backspaces are the kit's own; none of the name's reach the screen.
        EXPECT_EQ(screen.find_first_of(std::string("\a\t")), std::string::npos) << escaped(screen);
        EXPECT_EQ(screen.find("\b\b"), std::string::npos) << escaped(screen);
    }
}

TEST(bad_names, a_hint_on_a_terminal_starts_on_a_line_of_its_own)
{
    // What standard output left part way is ended before the hint on the
    // shared screen; redirected, the hint's bytes are as they were.
    struct row {
        const char* what;
        const char* program;
        std::vector<std::string> arguments;
        bool board;
        std::string joint;   // the end of the last output line, the line end, the hint's start
    };
    const row rows[] = {
        {"behind the usage screen", PIXNOTE_PROGRAM, {"-x"}, false, "another dir.\r\npixnote: unknown option -x"},
        {"behind \"check MakeWild!.\"", NOTECLR_PROGRAM, {"PIC.GIF"}, true,
         "check MakeWild!.\r\nFILES\\ALLFILES.DAT is "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        if (r.board) write_file(dir / "MAKEWILD.DAT", db::makewild("FILES\\"));
        terminal_session session(r.program, r.arguments, dir.path(), {{"LC_ALL", "C.UTF-8"}, {"TERM", "dumb"}});
        std::string screen = session.collect(400);
        session.wait_for_exit();
        EXPECT_NE(screen.find(r.joint), std::string::npos) << escaped(screen);
    }
}
