// The road of one picture, as the board's upload batch file and its
// operator drive it: isgif, jotter at a terminal, pixnote -a, pixnote -v
// into pixnote.sdi, notepost, and later noteclr.  Every step's bytes are
// checked: the GIF's comment, pixnote.sdi in both forms, the record, and
// that nothing else in the database moved.
//
// The programs are the ones just built, or, with KIT_PROGRAM_DIR set, the
// ones installed in that directory (an install prefix's bin, /usr/bin).
#include "database_builder.h"
#include "demo_board.h"
#include "gif_decode.h"
#include "run.h"
#include "scratch.h"
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace test_support;

namespace {

const std::string description = "Sunset over the bay";

// The program to run: the built one, or the one in KIT_PROGRAM_DIR.
std::string program(const char* built, const char* name)
{
    const char* installed = std::getenv("KIT_PROGRAM_DIR");
    if (!installed || !*installed) return built;
    return std::string(installed) + "/" + name;
}

const std::string isgif = program(ISGIF_PROGRAM, "isgif");
const std::string jotter = program(JOTTER_PROGRAM, "jotter");
const std::string pixnote = program(PIXNOTE_PROGRAM, "pixnote");
const std::string notepost = program(NOTEPOST_PROGRAM, "notepost");
const std::string noteclr = program(NOTECLR_PROGRAM, "noteclr");

}  // namespace

TEST(road, programs_are_there)
{
    for (const std::string& name : {isgif, jotter, pixnote, notepost, noteclr}) {
        SCOPED_TRACE(name);
        std::filesystem::file_status status = std::filesystem::status(name);
        EXPECT_TRUE(std::filesystem::is_regular_file(status));
        EXPECT_NE(status.permissions() & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    }
}

TEST(road, one_picture_from_upload_to_erased_description)
{
    scratch_dir root;
    demo_board::board board = demo_board::make(root.path());
    const std::string original_gif = read_file(board.picture);
    const std::string original_database = read_file(board.database);
    const std::string gif = "D:\\PICS\\SUNSET.GIF";
    run_options at_home;
    at_home.directory = board.home_node;
    at_home.environment = {{"DOSDRIVE_D", board.drive_d}};

    // 1. The upload's name is a GIF name.
    EXPECT_EQ(run(isgif, {"sunset.gif"}).status, 0);

    // 2. The operator types the description at jotter's entry line.
    {
        terminal_session session(jotter, {gif}, board.home_node,
                                {{"DOSDRIVE_D", board.drive_d}, {"LC_ALL", "C"}});
        ASSERT_TRUE(session.wait_for_raw_mode());
        std::string screen = session.collect();
        EXPECT_NE(screen.find("                    D:\\PICS\\SUNSET.GIF\r\n\r\n"
                              "  Continue description - 48 more characters.\r\n\r\n"
                              "\xDA" + std::string(60, '\xC4') + "\xBF\r\n 320x200x256 "),
                  std::string::npos)
            << escaped(screen);
        session.send(description);
        EXPECT_EQ(session.collect(), description);
        session.send("\r");
        ASSERT_TRUE(session.wait_for_raw_mode());
        EXPECT_EQ(escaped(session.collect()),
                  escaped("\r\r\n\r\n<enter> - Accept & store comment\r\n <esc>  - Abort & return to DOS      "));
        session.send("\r");
        EXPECT_EQ(session.wait_for_exit(), 0);
    }
    // The editor form: exactly the typed bytes.
    EXPECT_EQ(read_file(board.home_node + "/pixnote.sdi"), description);

    // 3. The description goes into the GIF as a comment behind the colour table.
    run_result add = run(pixnote, {"-a", gif, "pixnote.sdi"}, at_home);
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.out + add.err, "");
    std::string expected_gif = original_gif;
    expected_gif.replace(3, 3, "89a");
    expected_gif.insert(13 + 768, "\x21\xFE\x13" + description + std::string(1, '\0'));
    EXPECT_EQ(read_file(board.picture), expected_gif);
    EXPECT_EQ(list_dir(board.drive_d + "/PICS"), "sunset.gif");   // spelling kept, no temporary left
    decoded_gif before = decode_gif(original_gif);
    decoded_gif after = decode_gif(read_file(board.picture));
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.comments, std::vector<std::string>{description});
    EXPECT_EQ(after.frames, before.frames);

    // 4. The extract form, through redirected standard output.
    run_options into_sdi = at_home;
    into_sdi.output_file = board.home_node + "/pixnote.sdi";
    run_result extract = run(pixnote, {"-v", gif}, into_sdi);
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(read_file(board.home_node + "/pixnote.sdi"), "320x200x256\r\n" + description);

    // 5. notepost puts tag and description into the record, nothing else moves.
    run_result post = run(notepost, {gif}, at_home);
    ASSERT_EQ(post.status, 0) << post.out;
    int examined = demo_board::record_count - demo_board::picture_record;
    std::string tail = "\r\n\r\nTesting D:\\PICS\\SUNSET.GIF\r\n" + database_builder::spinner_turns(examined) +
                       " \r\nPutting description in SUNSET.GIF.";
    ASSERT_GE(post.out.size(), tail.size());
    EXPECT_EQ(escaped(post.out.substr(post.out.size() - tail.size())), escaped(tail));
    std::string posted_text = "320x200x256 " + description;
    std::string posted = database_builder::with_field(
        original_database, demo_board::record_size, demo_board::picture_record,
        database_builder::field(31, posted_text + std::string(60 - posted_text.size(), ' ')));
    EXPECT_EQ(read_file(board.database), posted);

    // 6. Later the operator erases it again, answering y.
    run_options answer_yes = at_home;
    answer_yes.input = "y\r\n";
    run_result clear = run(noteclr, {"sunset.gif"}, answer_yes);
    ASSERT_EQ(clear.status, 0) << clear.out;
    EXPECT_EQ(escaped(clear.out), escaped(database_builder::spinner_turns(examined) + " \r\nSUNSET.GIF: " + posted_text +
                                          "\r\n\r\nErase Description (y/n)?"));
    std::string erased = database_builder::with_field(original_database, demo_board::record_size,
                                                      demo_board::picture_record, std::string(61, '\0'));
    EXPECT_EQ(read_file(board.database), erased);
}

namespace {

// The road as the upload script runs it, not at a terminal: jotter is fed
// the description and the confirming Enter, the description goes into the
// GIF with pixnote's `add_option` (-a or -ad), then into pixnote.sdi and
// the record.  Ends with the database's bytes.
std::string road_in_batch(const demo_board::board& board, const std::string& text, const std::string& add_option)
{
    const std::string gif = "D:\\PICS\\SUNSET.GIF";
    run_options at_home;
    at_home.directory = board.home_node;
    at_home.environment = {{"DOSDRIVE_D", board.drive_d}};
    EXPECT_EQ(run(isgif, {"SUNSET.GIF"}).status, 0);
    run_options typed = at_home;
    typed.input = text + "\r\r";
    run_result entry = run(jotter, {gif}, typed);
    EXPECT_EQ(entry.status, 0) << entry.out;
    EXPECT_EQ(read_file(board.home_node + "/pixnote.sdi"), text);
    run_result add = run(pixnote, {add_option, gif, "pixnote.sdi"}, at_home);
    EXPECT_EQ(add.status, 0) << add.err;
    run_options into_sdi = at_home;
    into_sdi.output_file = board.home_node + "/pixnote.sdi";
    EXPECT_EQ(run(pixnote, {"-v", gif}, into_sdi).status, 0);
    run_result post = run(notepost, {gif}, at_home);
    EXPECT_EQ(post.status, 0) << post.out;
    return read_file(board.database);
}

std::string posted_field(const std::string& text)
{
    return database_builder::field(static_cast<int>(text.size()), text + std::string(60 - text.size(), ' '));
}

}  // namespace

// The demo's road, then the road again by hand on the same board: with -a
// the new comment goes in front of the demo's, and pixnote -v writes both,
// run together; with -ad the old comment is dropped first and the record
// gets the new description alone.
TEST(road, second_picture_road_on_the_demo_board)
{
    const std::string second = "Harbour lights at dusk";
    for (const std::string add_option : {"-a", "-ad"}) {
        SCOPED_TRACE(add_option);
        scratch_dir root;
        demo_board::board board = demo_board::make(root.path());
        const std::string original_database = read_file(board.database);
        road_in_batch(board, description, "-a");
        run_options answer_yes;
        answer_yes.directory = board.home_node;
        answer_yes.environment = {{"DOSDRIVE_D", board.drive_d}};
        answer_yes.input = "y\r\n";
        ASSERT_EQ(run(noteclr, {"SUNSET.GIF"}, answer_yes).status, 0);

        std::string database = road_in_batch(board, second, add_option);
        decoded_gif after = decode_gif(read_file(board.picture));
        ASSERT_TRUE(after.ok) << after.error;
        std::string posted_text = "320x200x256 " + second;
        if (add_option == "-a") {
            EXPECT_EQ(after.comments, (std::vector<std::string>{second, description}));
            posted_text += description;
        } else {
            EXPECT_EQ(after.comments, std::vector<std::string>{second});
        }
        EXPECT_EQ(database, database_builder::with_field(original_database, demo_board::record_size,
                                                         demo_board::picture_record, posted_field(posted_text)));
    }
}

// The README's upload script, as the board runs it on an upload, with the
// programs on the PATH.  A PIXNOTE.SDI carried over from DOS is the file
// every program uses; the script writes that one too, and no second
// pixnote.sdi appears beside it to make the name ambiguous.
TEST(road, the_upload_script_posts_the_typed_description)
{
    std::string path;
    for (const std::string& name : {isgif, jotter, pixnote, notepost, noteclr})
        path += std::filesystem::path(name).parent_path().string() + ":";
    path += std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    for (const char* carried_over : {"", "PIXNOTE.SDI"}) {
        SCOPED_TRACE(*carried_over ? carried_over : "no description file before");
        scratch_dir root;
        demo_board::board board = demo_board::make(root.path());
        const std::string original_database = read_file(board.database);
        if (*carried_over) write_file(board.home_node + "/" + carried_over, "an old description");
        run_options upload;
        upload.directory = board.home_node;
        upload.environment = {{"DOSDRIVE_D", board.drive_d}, {"PATH", path}};
        upload.input = description + "\r\r";
        run_result result = run("/bin/sh", {UPLOAD_SCRIPT, "SUNSET.GIF"}, upload);
        EXPECT_EQ(result.status, 0) << escaped(result.out) << escaped(result.err);
        EXPECT_EQ(result.err, "");
        std::string sdi = *carried_over ? carried_over : "pixnote.sdi";
        EXPECT_EQ(list_dir(board.home_node), "MAKEWILD.DAT " + sdi);
        EXPECT_EQ(read_file(board.home_node + "/" + sdi), "320x200x256\r\n" + description);
        decoded_gif after = decode_gif(read_file(board.picture));
        ASSERT_TRUE(after.ok) << after.error;
        EXPECT_EQ(after.comments, std::vector<std::string>{description});   // -ad: the demo's own comment went
        EXPECT_EQ(demo_board::describe(board.database, "SUNSET.GIF"), "length 31: \"320x200x256 " + description + "\"");
        EXPECT_TRUE(read_file(board.database) ==
                    database_builder::with_field(original_database, demo_board::record_size,
                                                 demo_board::picture_record, posted_field("320x200x256 " + description)))
            << "a byte beside the description field changed";
    }
}
