// What a new operator meets first: --help and --version on every program,
// and the hints on standard error that say where and why beside the
// programs' own messages (a file area the user may not write, a drive
// mapped to nothing, a database that is not there, a name whose
// backslashes the shell took out).  And the tag of a GIF without a global
// colour table, the same from jotter's screen to the posted record.
#include "database_builder.h"
#include "gif_writer.h"
#include "run.h"
#include "scratch.h"
#include "spawn.h"
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

using namespace test_support;
namespace db = database_builder;

namespace {

struct program_file {
    const char* name;
    const char* path;
};
const program_file programs[] = {
    {"isgif", ISGIF_PROGRAM},       {"jotter", JOTTER_PROGRAM},   {"pixnote", PIXNOTE_PROGRAM},
    {"notepost", NOTEPOST_PROGRAM}, {"noteclr", NOTECLR_PROGRAM},
};

std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

const std::string picture = gif_writer().header("89a", 320, 200, 0xF7).image().trailer();

// A board's drive D: with D:\PICS\SUNSET.GIF, and a home node beside it.
struct board {
    scratch_dir root;
    std::string drive = root / "drive-d";
    std::string home = root / "node1";

    board()
    {
        std::filesystem::create_directories(drive + "/PICS");
        std::filesystem::create_directories(home);
        write_file(drive + "/PICS/SUNSET.GIF", picture);
        write_file(home + "/pixnote.sdi", "Sunset");
    }
};

// A run as a user who is not root and not the board's owner: CI runs as
// root, which no permission bit stops.  The program runs from a copy that
// user can reach, with its outputs in files of the test's.
run_result run_as_other_user(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& directory, const std::map<std::string, std::string>& environment)
{
    scratch_dir tools;
    std::filesystem::permissions(tools.path(), std::filesystem::perms(0755));
    std::string copy = tools / std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    spawn_options options;
    options.directory = directory;
    options.environment = environment;
    options.files[0] = "/dev/null";
    options.files[1] = tools / "out";
    options.files[2] = tools / "err";
    if (::geteuid() == 0) options.prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    run_result result;
    result.status = wait_for_end(spawn(copy, arguments, options));
    result.out = read_file(tools / "out");
    result.err = read_file(tools / "err");
    return result;
}

// Opens every directory from `leaf` up to `top` to others, so the other
// user reaches the board (scratch directories are private).
void open_to_others(const std::string& top, const std::string& leaf)
{
    for (std::filesystem::path at = leaf;; at = at.parent_path()) {
        std::filesystem::permissions(at, std::filesystem::perms(0755), std::filesystem::perm_options::add);
        if (at == top || at == at.parent_path()) break;
    }
}

}  // namespace

// ---------------------------------------------------------------- --help, --version

TEST(operator, help_and_version_alone_answer_on_standard_output)
{
    for (const program_file& p : programs) {
        SCOPED_TRACE(p.name);
        scratch_dir dir;
        run_options in_dir;
        in_dir.directory = dir.path();

        run_result help = run(p.path, {"--help"}, in_dir);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind(std::string("Usage: ") + p.name + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find(std::string("man ") + p.name), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        EXPECT_EQ(help.out.find('\x1b'), std::string::npos);
        if (std::string(p.name) == "pixnote") {
            EXPECT_NE(help.out.find("Drive D: is the directory that DOSDRIVE_D names"), std::string::npos) << help.out;
        }

        run_result version = run(p.path, {"--version"}, in_dir);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.err, "");
        EXPECT_EQ(version.out, std::string(p.name) + " (GIF note kit) " KIT_VERSION "\r\n");

        // At a terminal too: the screen is not cleared, nothing is waited for.
        for (const char* asked : {"--help", "--version"}) {
            SCOPED_TRACE(asked);
            terminal_session session(p.path, {asked}, dir.path(), {{"LC_ALL", "C"}});
            std::string screen = session.collect();
            EXPECT_EQ(session.wait_for_exit(), 0);
            EXPECT_EQ(screen.find('\x1b'), std::string::npos) << escaped(screen);
            EXPECT_EQ(screen, std::string(asked) == "--help" ? help.out : version.out);
        }
        EXPECT_EQ(list_dir(dir.path()), "") << "nothing is made";
    }
}

// "/?" answers for the help on Windows only: here it is a name like any
// other, as batch files and the specified runs have it.
TEST(operator, slash_question_mark_alone_is_a_name_on_linux)
{
    struct row {
        const char* path;
        int status;
        std::string out;
    };
    const row rows[] = {
        {ISGIF_PROGRAM, 1, ""},   // no .GIF in it
        {PIXNOTE_PROGRAM, 1, ""}, // the GIF /?.GIF, which is not there
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        scratch_dir dir;
        run_options in_dir;
        in_dir.directory = dir.path();
        run_result result = run(r.path, {"/?"}, in_dir);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.out.find("Usage: "), std::string::npos);
        if (r.path == std::string(PIXNOTE_PROGRAM)) {
            EXPECT_NE(result.err.find("Cannot open \"/?.GIF\" for input."), std::string::npos) << result.err;
        }
    }
}

TEST(operator, help_beside_other_arguments_is_the_programs_own_command_line)
{
    struct row {
        const char* path;
        std::vector<std::string> arguments;
        int status;
        std::string out;
    };
    const row rows[] = {
        {ISGIF_PROGRAM, {"--help", "PIC.GIF"}, 1, ""},        // only the first argument is judged
        {NOTEPOST_PROGRAM, {"--help", "PIC.GIF"}, 0, ""},     // no .GIF in it: passed over
        {NOTEPOST_PROGRAM, {"--HELP"}, 0, ""},                // the words are lower case
    };
    // notepost passes the name over and says why on standard error.
    const std::string notepost_says = " (nothing done); notepost --help says how to run it\r\n";
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments[0] + " " + (r.arguments.size() > 1 ? r.arguments[1] : ""));
        scratch_dir dir;
        run_options in_dir;
        in_dir.directory = dir.path();
        run_result result = run(r.path, r.arguments, in_dir);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err,
                  r.path == std::string(NOTEPOST_PROGRAM) ? "notepost: unknown option " + r.arguments[0] + notepost_says : "");
    }
}

// ---------------------------------------------------------------- where and why

TEST(operator, a_file_area_the_user_may_not_write_says_where_and_why)
{
    board b;
    // The board's user reads the picture and the note, and may not write
    // the file area.
    open_to_others(b.root.path(), b.drive + "/PICS");
    open_to_others(b.root.path(), b.home);
    std::filesystem::permissions(b.drive + "/PICS", std::filesystem::perms(0555));
    run_result result = run_as_other_user(PIXNOTE_PROGRAM, {"-a", "D:\\PICS\\SUNSET.GIF", "pixnote.sdi"}, b.home,
                                          {{"DOSDRIVE_D", b.drive}});
    std::filesystem::permissions(b.drive + "/PICS", std::filesystem::perms(0755));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(escaped(result.err), escaped("Error (line 138): Cannot open \"temporary\" for output.\r\n"
                                           "D:\\PICS\\ is " + canonical(b.drive) + "/PICS, where no new file can"
                                           " be made: permission denied\r\n"));
    EXPECT_EQ(read_file(b.drive + "/PICS/SUNSET.GIF"), picture);
    EXPECT_EQ(list_dir(b.drive + "/PICS"), "SUNSET.GIF");
}

TEST(operator, a_gif_of_another_user_in_a_sticky_area_says_why_it_stays)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving the GIF to another user needs root";
    board b;
    open_to_others(b.root.path(), b.drive + "/PICS");
    open_to_others(b.root.path(), b.home);
    // A shared upload area, as /tmp is: anyone may add files, only a
    // file's owner may rename it.
    std::filesystem::permissions(b.drive + "/PICS", std::filesystem::perms(01777));
    ASSERT_EQ(::chown((b.drive + "/PICS/SUNSET.GIF").c_str(), 1234, 1234), 0);
    run_result result = run_as_other_user(PIXNOTE_PROGRAM, {"-a", "D:\\PICS\\SUNSET.GIF", "pixnote.sdi"}, b.home,
                                          {{"DOSDRIVE_D", b.drive}});
    EXPECT_EQ(result.status, 1);
    const std::string message = "Error (line 179): Cannot rename \"D:\\PICS\\SUNSET.GIF\" to \"D:\\PICS\\gc";
    const std::string hint = "D:\\PICS\\ is " + canonical(b.drive) + "/PICS, where \"SUNSET.GIF\" cannot be"
                             " renamed to \"gc";
    std::size_t line_end = result.err.find("\r\n");
    ASSERT_NE(line_end, std::string::npos) << escaped(result.err);
    EXPECT_EQ(result.err.compare(0, message.size(), message), 0) << escaped(result.err);
    std::string second = result.err.substr(line_end + 2);
    EXPECT_EQ(second.compare(0, hint.size(), hint), 0) << escaped(second);
    const std::string reason = ": permission denied\r\n";
    ASSERT_GE(second.size(), reason.size());
    EXPECT_EQ(second.substr(second.size() - reason.size()), reason) << escaped(second);
    EXPECT_EQ(read_file(b.drive + "/PICS/SUNSET.GIF"), picture);
    EXPECT_EQ(list_dir(b.drive + "/PICS"), "SUNSET.GIF");
}

TEST(operator, names_that_lead_nowhere_say_why)
{
    board b;
    const std::string nowhere = b.root / "nonexistent";
    const std::string cannot_open = "Error (line 333): Cannot open \"D:\\PICS\\SUNSET.GIF\" for input.\r\n";
    const std::string unquoted = "\"D:PICSSUNSET.GIF\" names nothing: the shell took out the backslashes that were "
                                 "not quoted; quoted, it is \"D:\\PICS\\SUNSET.GIF\"\r\n";
    struct row {
        const char* what;
        const char* path;
        std::vector<std::string> arguments;
        std::optional<std::string> drive;   // DOSDRIVE_D, or not set
        std::string err;
        int status = 1;
    };
    const row rows[] = {
        {"a drive mapped to a directory that is not there", PIXNOTE_PROGRAM, {"-a", "D:\\PICS\\SUNSET.GIF"},
         nowhere, cannot_open + "D: is " + nowhere + ", which does not exist\r\n"},
        {"the same for jotter", JOTTER_PROGRAM, {"D:\\PICS\\SUNSET.GIF"}, nowhere,
         "D: is " + nowhere + ", which does not exist\r\n"},
        {"a drive mapped to nothing", PIXNOTE_PROGRAM, {"D:\\PICS\\SUNSET.GIF"}, "",
         cannot_open + "DOSDRIVE_D is set but empty: it must name the directory of drive D:\r\n"},
        {"a drive not mapped", PIXNOTE_PROGRAM, {"D:\\PICS\\SUNSET.GIF"}, std::nullopt,
         cannot_open + "DOSDRIVE_D is not set: it names the directory of drive D:\r\n"},
        {"backslashes the shell took out", JOTTER_PROGRAM, {"D:PICSSUNSET.GIF"}, b.drive, unquoted},
        {"the same for pixnote", PIXNOTE_PROGRAM, {"-v", "D:PICSSUNSET.GIF"}, b.drive,
         "Error (line 333): Cannot open \"D:PICSSUNSET.GIF\" for input.\r\n" + unquoted},
        {"a name right after a drive that is there", PIXNOTE_PROGRAM, {"D:ROOT.GIF"}, b.drive, "", 0},
        {"a database on a drive that is not there", NOTECLR_PROGRAM, {"SUNSET.GIF"}, b.drive,
         "D:\\FILES\\ALLFILES.DAT is " + canonical(b.drive) + "/FILES/ALLFILES.DAT, which does not exist\r\n"},
    };
    write_file(b.home + "/MAKEWILD.DAT", db::makewild("D:\\FILES\\"));
    write_file(b.drive + "/ROOT.GIF", picture);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        run_options options;
        options.directory = b.home;
        options.input = "n\r\n";
        if (r.drive)
            options.environment["DOSDRIVE_D"] = *r.drive;
        else
            options.unset.push_back("DOSDRIVE_D");
        run_result result = run(r.path, r.arguments, options);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(escaped(result.err), escaped(r.err));
    }
    EXPECT_EQ(list_dir(b.drive), "PICS ROOT.GIF");
    EXPECT_EQ(list_dir(b.drive + "/PICS"), "SUNSET.GIF");
}

// ---------------------------------------------------------------- one tag

TEST(operator, a_gif_without_a_global_colour_table_is_posted_with_the_tag_jotter_counted)
{
    // The size field says 256 colours; there is no table.  jotter shows and
    // counts 16x16x2, as pixnote -v writes it and notepost posts it: the
    // longest description jotter takes fills the field to the last place.
    scratch_dir root;
    std::filesystem::create_directories(root / "drive-d/PICS");
    std::filesystem::create_directories(root / "node1");
    write_file(root / "drive-d/PICS/TINY.GIF", gif_writer().header("89a", 16, 16, 0x77).image().trailer());
    const std::string database = db::allfiles(297, {{"OTHER.ZIP", "x"}, {"TINY.GIF", "Uploaded"}});
    db::make_board(root / "node1", "D:\\FILES\\", "../drive-d/FILES", database);
    run_options at_home;
    at_home.directory = root / "node1";
    at_home.environment = {{"DOSDRIVE_D", root / "drive-d"}};
    const std::string gif = "D:\\PICS\\TINY.GIF";
    const std::string longest(52, 'a');

    run_options typed = at_home;
    typed.input = longest + "b\r\r";   // one past the budget is refused
    ASSERT_EQ(run(JOTTER_PROGRAM, {gif}, typed).status, 0);
    EXPECT_EQ(read_file(root / "node1/pixnote.sdi"), longest);
    ASSERT_EQ(run(PIXNOTE_PROGRAM, {"-ad", gif, "pixnote.sdi"}, at_home).status, 0);
    run_options into_sdi = at_home;
    into_sdi.output_file = root / "node1/pixnote.sdi";
    ASSERT_EQ(run(PIXNOTE_PROGRAM, {"-v", gif}, into_sdi).status, 0);
    EXPECT_EQ(read_file(root / "node1/pixnote.sdi"), "16x16x2\r\n" + longest);
    ASSERT_EQ(run(NOTEPOST_PROGRAM, {gif}, at_home).status, 0);
    EXPECT_EQ(escaped(read_file(root / "drive-d/FILES/ALLFILES.DAT")),
              escaped(db::with_field(database, 297, 1, db::field(60, "16x16x2 " + longest))));
}
