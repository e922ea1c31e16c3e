// pixnote under wine: the same bytes as on Linux, the batch form, and
// runs at once on one GIF.
#include "gif_writer.h"
#include "run.h"
#include "scratch.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace test_support;
using namespace wine_suite;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- pixnote

// Drive letters of this test: B mapped, Q never.
TEST(wine, pixnote_gives_the_same_bytes)
{
    const std::string head = gif_writer().header();
    const std::string image = gif_writer().image();
    fixture every_aside_name_taken = [](const std::string& root) {
        picture_and_notes()(root);
        for (int number = 0; number < 4096; ++number)
            write_file(root + "/gc" + std::to_string(number) + ".1", "another run's");
    };
    fixture read_only_picture = [](const std::string& root) {
        picture_and_notes()(root);
        fs::permissions(root + "/PIC.GIF", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    };
    check_rows({
        {"usage", picture_and_notes(), {program::pixnote, {}, 1}},
        {"usage for an unknown mode", picture_and_notes(), {program::pixnote, {"-x", "PIC.GIF"}, 1}},
        {"listing", picture_and_notes(), {program::pixnote, {"pic"}, 0}},
        {"readable listing",
         files({{"PIC.GIF", gif_writer().header().comment("Hi\r\n\x01\xe9~").comment("\x0c").trailer()}}),
         {program::pixnote, {"PIC", "-t"}, 0}},
        {"-a two comment files, one missing", picture_and_notes(),
         {program::pixnote, {"-a", "PIC", "NOTE", "MISSING", "NOTE2"}, 0}},
        // The old comments never go for a new one that is not there.
        {"-ad with the comment file missing", picture_and_notes(),
         {program::pixnote, {"-adv", "PIC", "pixnote.sdi"}, 1}},
        {"-v redirected to pixnote.sdi", picture_and_notes(),
         {program::pixnote, {"-v", "PIC.GIF"}, 0, "", "pixnote.sdi"}},
        {"-v to a full disk", picture_and_notes(), {program::pixnote, {"-v", "PIC"}, 1, "", "/dev/full"}},
        {"-d", picture_and_notes(), {program::pixnote, {"-d", "PIC"}, 0}},
        {"-ad", picture_and_notes(), {program::pixnote, {"-ad", "PIC", "NOTE"}, 0}},
        {"-av", picture_and_notes(), {program::pixnote, {"-av", "PIC", "NOTE", "NOTE2"}, 0}},
        {"-dv", picture_and_notes(), {program::pixnote, {"-dv", "PIC"}, 0}},
        {"the GIF keeps its spelling on disk", picture_and_notes(picture, "pic.gif"),
         {program::pixnote, {"-a", "pic.gif", "note"}, 0}},
        {"a GIF on another drive", picture_and_notes(picture, "drive-b/pic.gif"),
         {program::pixnote, {"-ad", "B:pic", "NOTE"}, 0}, {{'B', "drive-b"}}},
        {"a GIF on a drive not mapped", picture_and_notes(), {program::pixnote, {"Q:PIC"}, 1}},
        {"error 333: no GIF", picture_and_notes(), {program::pixnote, {"-a", "MISSING", "NOTE"}, 1}},
        {"error 336: a short header", picture_and_notes("GIF89a\x01"), {program::pixnote, {"-a", "PIC", "NOTE"}, 1}},
        {"error 341: not a GIF", picture_and_notes("\x89PNG\r\n\x1a\nabcdefgh"), {program::pixnote, {"-d", "PIC"}, 1}},
        {"error 597: a bad byte while listing", picture_and_notes(head + std::string(1, '\0')),
         {program::pixnote, {"PIC"}, 1}},
        {"error 634: a bad byte while deleting", picture_and_notes(head + image + std::string("!\xf9\x00X", 4)),
         {program::pixnote, {"-d", "PIC"}, 1}},
        {"a read-only GIF stays read-only, its old copy goes", read_only_picture,
         {program::pixnote, {"-a", "PIC", "NOTE"}, 0}},
        {"forward slashes", picture_and_notes(picture, "SUB/PIC.GIF"), {program::pixnote, {"-ad", "sub/pic", "NOTE"}, 0}},
        // A file that is there and cannot be read is no comment to drop.
        {"a directory for a comment file", picture_and_notes(picture, "NOTE3/PIC.GIF"),
         {program::pixnote, {"-a", "NOTE3\\PIC", "NOTE3"}, 1}},
        {"an aside name in use is passed by", every_aside_name_taken,
         {program::pixnote, {"-a", "PIC", "NOTE"}, 0, "", "", "", true}},
        {"a GIF behind a symbolic link is rewritten beside its target, the link kept",
         [](const std::string& root) {
             picture_and_notes(picture, "store/real.gif")(root);
             fs::create_directories(root + "/pics");
             fs::create_symlink("../store/real.gif", root + "/pics/link.gif");
         },
         {program::pixnote, {"-a", "PICS\\LINK.GIF", "NOTE"}, 0}},
        {".. stops at the drive's root", [](const std::string& root) {
             picture_and_notes(picture, "drive-b/PIC.GIF")(root);
             write_file(root + "/PIC.GIF", "outside the drive");
         },
         {program::pixnote, {"-a", "B:\\..\\..\\PIC.GIF", "NOTE"}, 0}, {{'B', "drive-b"}}},
    });
}

// The batch form: both programs expand * and ? in a name's last component
// themselves, as DOS programs did, each file as the directory spells it,
// in the order of the names.  Long names are matched as they are, never
// through their 8.3 aliases, and directories are passed over.
TEST(wine, many_pictures_by_wildcards_give_the_same_bytes)
{
    const std::string with_comment = gif_writer().header().comment("a note").image().trailer();
    const std::string damaged = gif_writer().header().raw("\x99").trailer();
    const fixture area = files({{"A.GIF", with_comment},
                                {"b.gif", with_comment},
                                {"DAMAGED.GIF", damaged},
                                {"PICTURE.GIFX", with_comment},
                                {"PIC1.GIF", with_comment},
                                {"PIC22.GIF", with_comment},
                                {"SUB/C.GIF", with_comment},
                                {"D.GIF/INSIDE", "a directory named like a picture"}});
    auto batch = [](std::vector<std::string> arguments, int status) { return step{program::pixnote, arguments, status}; };
    check_rows({
        {"clearing every picture", area, batch({"-md", "*.GIF"}, 1)},
        {"the extension added, then expanded", area, batch({"-mv", "*"}, 1)},
        {"? is one character; a pattern that matches nothing", area, batch({"-m", "PIC?.GIF", "*.NONE", "b"}, 1)},
        {"in a directory", area, batch({"-mt", "sub\\*.gif"}, 0)},
    });
}

// Two runs on one GIF at once, under wine alone: the rewrite lock has each
// wait for the other, so a run that ends with status 0 has its comment in
// the picture, and the GIF keeps its spelling.
TEST(wine, two_runs_on_one_gif_keep_both_comments)
{
    start_wine_services();
    run_options o;
    o.environment = {{"WINEPREFIX", wine_prefix()}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scratch_dir board;
        write_file(board / "pic.gif", picture);
        write_file(board / "ONE", "from node one");
        write_file(board / "TWO", "from node two");
        o.directory = board.path();
        run_result first, second;
        std::thread one([&] { first = run(WINE_PROGRAM, {PIXNOTE_EXE, "-a", "PIC.GIF", "ONE"}, o); });
        std::thread two([&] { second = run(WINE_PROGRAM, {PIXNOTE_EXE, "-a", "pic", "TWO"}, o); });
        one.join();
        two.join();
        EXPECT_EQ(first.status, 0) << escaped(first.err);
        EXPECT_EQ(second.status, 0) << escaped(second.err);
        EXPECT_EQ(list_dir(board.path()), "ONE TWO pic.gif");
        const std::string after = read_file(board / "pic.gif");
        EXPECT_NE(after.find("from node one"), std::string::npos);
        EXPECT_NE(after.find("from node two"), std::string::npos);
    }
}

// Twelve runs on one GIF at once, each with its own comment: a run that
// ends with status 0 has its comment in the picture, one that ends with
// status 1 said that the GIF was busy or replaced (707, 708) and has not,
// the GIF keeps its spelling, and nothing is left beside it.
TEST(wine, many_runs_on_one_gif_lose_no_change_and_leave_nothing)
{
    start_wine_services();
    constexpr int runs = 12;
    run_options o;
    o.environment = {{"WINEPREFIX", wine_prefix()}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scratch_dir board;
        write_file(board / "pic.gif", picture);
        std::vector<std::string> names;
        for (int n = 0; n < runs; ++n) {
            names.push_back("C" + std::to_string(10 + n) + ".TXT");
            write_file(board / names.back(), "comment of run " + std::to_string(10 + n));
        }
        o.directory = board.path();
        std::vector<run_result> results(runs);
        std::vector<std::thread> started;
        for (int n = 0; n < runs; ++n)
            started.emplace_back([&, n] { results[n] = run(WINE_PROGRAM, {PIXNOTE_EXE, "-a", "pic.gif", names[n]}, o); });
        for (std::thread& one : started) one.join();
        const std::string after = read_file(board / "pic.gif");
        for (int n = 0; n < runs; ++n) {
            SCOPED_TRACE(names[n] + ": " + escaped(results[n].err));
            const bool in = after.find("comment of run " + std::to_string(10 + n)) != std::string::npos;
            if (results[n].status == 0) {
                EXPECT_TRUE(in);
            } else {
                EXPECT_EQ(results[n].status, 1);
                EXPECT_TRUE(results[n].err.find("(line 707)") != std::string::npos ||
                            results[n].err.find("(line 708)") != std::string::npos);
                EXPECT_FALSE(in);
            }
        }
        std::sort(names.begin(), names.end());
        std::string expected;
        for (const std::string& name : names) expected += name + " ";
        EXPECT_EQ(list_dir(board.path()), expected + "pic.gif");
    }
}

// A character CP437 has is its byte: the name reaches its file, and the
// program's messages show the byte.  Run under wine alone: the Linux board
// would need its names in CP437 too.
TEST(wine, an_argument_in_cp437_names_its_file)
{
    start_wine_services();
    scratch_dir board;
    write_file(board / "caf\u00e9.gif", picture);
    write_file(board / "NOTE", "Sunset");
    run_options o;
    o.directory = board.path();
    o.environment = {{"WINEPREFIX", wine_prefix()}, {"WINEDEBUG", "-all"},
                     {"WINEDLLOVERRIDES", "mscoree,mshtml="}, {"LC_ALL", "C.UTF-8"}};
    run_result added = run(WINE_PROGRAM, {PIXNOTE_EXE, "-a", "CAF\u00c9.GIF", "NOTE"}, o);
    EXPECT_EQ(added.status, 0) << escaped(added.err);
    EXPECT_EQ(escaped(added.err), "");
    EXPECT_EQ(list_dir(board.path()), "NOTE caf\u00e9.gif");
    EXPECT_NE(read_file(board / "caf\u00e9.gif").find("\x21\xfe\x06Sunset\x00", 0, 10), std::string::npos);

    run_result missing = run(WINE_PROGRAM, {PIXNOTE_EXE, "-v", "\u00c7A.GIF"}, o);
    EXPECT_EQ(missing.status, 1);
    // The hint behind the message says where it was looked for.
    const std::string message = "Error (line 333): Cannot open \"\x80" "A.GIF\" for input.\r\n\x80" "A.GIF is ";
    const std::string where = "\\\x80" "A.GIF, which does not exist\r\n";
    EXPECT_EQ(escaped(missing.err.substr(0, message.size())), escaped(message));
    ASSERT_GE(missing.err.size(), where.size());
    EXPECT_EQ(escaped(missing.err.substr(missing.err.size() - where.size())), escaped(where));
}

// A comment longer than pixnote's buffer goes in, is listed, extracted and
// deleted again: many buffers of reads and writes on both systems.
TEST(wine, a_comment_longer_than_the_buffer_gives_the_same_bytes)
{
    std::string text(100000, 'x');
    for (std::size_t i = 0; i < text.size(); i += 7) text[i] = '\n';
    twin_boards boards(files({{"PIC.GIF", picture}, {"BIG.TXT", text}}));
    boards.check({program::pixnote, {"-a", "PIC", "BIG.TXT"}, 0});
    boards.check({program::pixnote, {"PIC"}, 0});
    boards.check({program::pixnote, {"-v", "PIC"}, 0, "", "pixnote.sdi"});
    boards.check({program::pixnote, {"-d", "PIC"}, 0});
}
