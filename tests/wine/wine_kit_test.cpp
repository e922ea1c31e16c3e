// isgif under wine, and what runs across the programs: the help each
// gives, arguments that reach no file through a look-alike, and the road
// of one picture.
#include "demo_board.h"
#include "isgif_names.h"
#include "run.h"
#include "scratch.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace test_support;
using namespace wine_suite;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- --help

// On Windows "/?" alone is the help, as the system's own commands answer
// it, and the help speaks of the system's drives, never of DOSDRIVE_D,
// which Windows has no use for.  The one place the two systems' texts
// differ by design, so it is checked here and not compared.
TEST(wine, slash_question_mark_and_help_name_the_systems_own_drives)
{
    start_wine_services();
    const std::map<std::string, std::string> environment = {{"WINEPREFIX", wine_prefix()},
                                                            {"WINEDEBUG", "-all"},
                                                            {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    for (program which : {program::isgif, program::pixnote, program::jotter, program::notepost, program::noteclr}) {
        const program_files& files = files_of(which);
        SCOPED_TRACE(files.name);
        scratch_dir dir;
        run_options o;
        o.directory = dir.path();
        o.environment = environment;
        o.timeout_seconds = 60;
        run_result help = run(WINE_PROGRAM, {files.on_windows, "--help"}, o);
        run_result asked = run(WINE_PROGRAM, {files.on_windows, "/?"}, o);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(asked.status, 0);
        EXPECT_EQ(help.out.rfind(std::string("Usage: ") + files.name + " ", 0), 0u) << escaped(help.out);
        EXPECT_EQ(escaped(asked.out), escaped(help.out));
        EXPECT_EQ(asked.err, "");
        EXPECT_EQ(help.out.find("DOSDRIVE"), std::string::npos) << escaped(help.out);
        if (which == program::pixnote) {
            EXPECT_NE(help.out.find("Drive D: is the system's drive D: (SUBST or NET USE give it a folder)."),
                      std::string::npos)
                << escaped(help.out);
        }
        EXPECT_EQ(list_dir(dir.path()), "") << "nothing is made";
    }
}

// ---------------------------------------------------------------- isgif

TEST(wine, isgif_gives_the_same_statuses)
{
    const fixture one_file = files({{"NOTAPIC.GIF", "this is no picture"}, {"REAL.TXT", "GIF89a"}});
    std::vector<row> rows;
    // The Linux suite's names, and three that meet the files here.
    std::vector<test_support::isgif_name> names = test_support::isgif_names;
    names.insert(names.end(), {{{"NOTAPIC.GIF"}, 0}, {{"REAL.TXT"}, 1}, {{"*.GIF"}, 0}});
    for (const auto& [arguments, status] : names)
        rows.push_back({arguments.empty() ? "(no argument)" : arguments[0].c_str(), one_file,
                        {program::isgif, arguments, status}});
    check_rows(rows);
}

// ---------------------------------------------------------------- arguments

// An argument holding a character CP437 lacks reaches the Windows program
// with '?' in its place, never the look-alike the ANSI code page's best fit
// picks: the Linux program, given those CP437 bytes, must agree in every
// byte.  Each row is one that best fit would turn into another status or
// another file: a dotless i that passes the GIF name test, fullwidth dots
// and backslashes that climb out of the directory, a fullwidth quote that
// splits one argument in two, a fullwidth drive letter and colon.
// Drive letter of this test: K.
TEST(wine, arguments_reach_no_file_and_no_status_through_a_look_alike)
{
    // Drive letters of this test: K mapped, its own so no other test meets it.
    const fixture pictures = [](const std::string& root) {
        picture_and_notes()(root);
        for (const char* name : {"x.gif", "sub/y.gif", "drive-k/pic.gif"}) {
            fs::create_directories(fs::path(root + "/" + name).parent_path());
            write_file(root + "/" + name, picture);
        }
        fs::create_directories(root + "/d");
    };
    struct look_alike {
        const char* name;
        program which;
        std::vector<std::string> arguments;   // as typed at a Windows prompt (UTF-8 here)
        std::vector<std::string> in_cp437;    // what the program must see
        int status;
        std::string directory = {};
    };
    const look_alike cases[] = {
        {"dotless i", program::isgif, {"PIC.G\u0131F"}, {"PIC.G?F"}, 1},
        {"dotted capital I", program::isgif, {"pic.g\u0130f"}, {"pic.g?f"}, 1},
        {"Cyrillic I", program::isgif, {"PIC.G\u0406F"}, {"PIC.G?F"}, 1},
        {"g with cedilla", program::isgif, {"pic.\u0123if"}, {"pic.?if"}, 1},
        {"fullwidth dot", program::isgif, {"PIC\uff0eGIF"}, {"PIC?GIF"}, 1},
        {"fullwidth letters", program::isgif, {"PIC.\uff27\uff29\uff26"}, {"PIC.???"}, 1},
        {"fullwidth quotes split nothing", program::isgif, {"x\uff02 \uff02.gif"}, {"x? ?.gif"}, 0},
        {"a letter CP437 has", program::isgif, {"caf\u00e9.gif"}, {"caf\x82.gif"}, 0},
        {"fullwidth x", program::pixnote, {"-v", "\uff58.gif"}, {"-v", "?.gif"}, 1},
        {"fullwidth x, adding", program::pixnote, {"-a", "\uff58.gif", "NOTE"}, {"-a", "?.gif", "NOTE"}, 1},
        {"dotless i, deleting", program::pixnote, {"-d", "p\u0131c.gif"}, {"-d", "p?c.gif"}, 1},
        {"fullwidth dots and backslashes", program::pixnote,
         {"-a", "\uff0e\uff0e\uff3csub\uff3cy.gif", "..\\NOTE"}, {"-a", "???sub?y.gif", "..\\NOTE"}, 1, "d"},
        {"a fullwidth comment file name", program::pixnote, {"-a", "PIC.GIF", "\uff2e\uff2f\uff34\uff25"},
         {"-a", "PIC.GIF", "????"}, 0},
        {"a fullwidth quote", program::pixnote, {"-a", "PIC.GIF\uff02 NOTE"}, {"-a", "PIC.GIF? NOTE"}, 1},
        {"a fullwidth drive letter and colon", program::pixnote, {"-d", "\uff22\uff1apic.gif"}, {"-d", "??pic.gif"}, 1},
        {"the same names plainly", program::pixnote, {"-ad", "..\\sub\\y.gif", "..\\NOTE"}, {}, 0, "d"},
    };
    std::vector<row> rows;
    for (const look_alike& c : cases) {
        step s{c.which, c.arguments, c.status};
        s.directory = c.directory;
        s.on_linux = c.in_cp437;
        rows.push_back({c.name, pictures, s, {{'K', "drive-k"}}});
    }
    check_rows(rows);
}

// ---------------------------------------------------------------- the road

// The road of one picture on the demo board, compared at every step.
// Drive letter of this test: D.
TEST(wine, the_road_of_one_picture_gives_the_same_bytes_at_every_step)
{
    const fixture demo = [](const std::string& root) { demo_board::make(root); };
    twin_boards boards(demo, {{'D', "drive-d"}});
    const std::string gif = "D:\\PICS\\SUNSET.GIF";
    const std::vector<step> road = {
        {program::isgif, {"sunset.gif"}, 0, "", "", "node1"},
        {program::jotter, {gif}, 0, "Sunset over the bay\r\r", "", "node1"},
        {program::pixnote, {"-a", gif, "pixnote.sdi"}, 0, "", "", "node1"},
        {program::pixnote, {"-v", gif}, 0, "", "node1/pixnote.sdi", "node1"},
        {program::notepost, {gif}, 0, "", "", "node1"},
        {program::noteclr, {"sunset.gif"}, 0, "y\r\n", "", "node1"},
    };
    for (const step& s : road) boards.check(s);
    // The road went all the way: the record's description is erased.
    EXPECT_EQ(demo_board::describe(boards.linux_board() + "/drive-d/FILES/ALLFILES.DAT", "SUNSET.GIF"),
              "length 0: \"\"");
}
