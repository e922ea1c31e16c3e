// The road of one picture, as the board's upload batch file and its
// operator drive it: isgif, jotter at a terminal, pixnote -a, pixnote -v
// into pixnote.sdi, notepost, and later noteclr.  Every step's bytes are
// checked: the GIF's comment, pixnote.sdi in both forms, the record, and
// that nothing else in the database moved.
#include "database_builder.h"
#include "demo_board.h"
#include "gif_decode.h"
#include "run.h"
#include "scratch.h"
#include "terminal_session.h"

#include <gtest/gtest.h>

using namespace test_support;

namespace {

const std::string description = "Sunset over the bay";

}  // namespace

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
    EXPECT_EQ(run(ISGIF_PROGRAM, {"sunset.gif"}).status, 0);

    // 2. The operator types the description at jotter's entry line.
    {
        terminal_session jotter(JOTTER_PROGRAM, {gif}, board.home_node,
                                {{"DOSDRIVE_D", board.drive_d}, {"LC_ALL", "C"}});
        ASSERT_TRUE(jotter.wait_for_raw_mode());
        std::string screen = jotter.collect();
        EXPECT_NE(screen.find("                    D:\\PICS\\SUNSET.GIF\r\n\r\n"
                              "  Continue description - 48 more characters.\r\n\r\n"
                              "\xDA" + std::string(60, '\xC4') + "\xBF\r\n 320x200x256 "),
                  std::string::npos)
            << escaped(screen);
        jotter.send(description);
        EXPECT_EQ(jotter.collect(), description);
        jotter.send("\r");
        ASSERT_TRUE(jotter.wait_for_raw_mode());
        EXPECT_EQ(escaped(jotter.collect()),
                  escaped("\r\r\n\r\n<enter> - Accept & store comment\r\n <esc>  - Abort & return to DOS      "));
        jotter.send("\r");
        EXPECT_EQ(jotter.wait_for_exit(), 0);
    }
    // The editor form: exactly the typed bytes.
    EXPECT_EQ(read_file(board.home_node + "/pixnote.sdi"), description);

    // 3. The description goes into the GIF as a comment behind the colour table.
    run_result add = run(PIXNOTE_PROGRAM, {"-a", gif, "pixnote.sdi"}, at_home);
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
    run_result extract = run(PIXNOTE_PROGRAM, {"-v", gif}, into_sdi);
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(read_file(board.home_node + "/pixnote.sdi"), "320x200x256\r\n" + description);

    // 5. notepost puts tag and description into the record, nothing else moves.
    run_result post = run(NOTEPOST_PROGRAM, {gif}, at_home);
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
    run_result clear = run(NOTECLR_PROGRAM, {"sunset.gif"}, answer_yes);
    ASSERT_EQ(clear.status, 0) << clear.out;
    EXPECT_EQ(escaped(clear.out), escaped(database_builder::spinner_turns(examined) + " \r\nSUNSET.GIF: " + posted_text +
                                          "\r\n\r\nErase Description (y/n)?"));
    std::string erased = database_builder::with_field(original_database, demo_board::record_size,
                                                      demo_board::picture_record, std::string(61, '\0'));
    EXPECT_EQ(read_file(board.database), erased);
}
