// The Windows programs give the bytes the Linux ones give.  Each case sets
// up the same board twice; the Linux program runs in one, the .exe under
// wine in the other, with the same arguments and standard input; the exit
// status, standard output, standard error and every file afterwards must
// be the same, byte for byte.  Where a name carries a drive, the Linux side
// maps it with DOSDRIVE_X and the wine side has the drive itself: a link in
// the prefix's dosdevices to the same directory of its own board.
//
// What differs by design is set aside where it shows, and nothing else:
// the process number in pixnote's temporary names (each run is its own
// process), notepost's build date when the two builds were made on
// different days, the screen of jotter typed at on a terminal, which
// wine's console paints in its own way, and the Linux side's hint that a
// drive is not mapped (Windows has its drives and no variable to set).
#include "at_question.h"
#include "database_builder.h"
#include "demo_board.h"
#include "gif_writer.h"
#include "run.h"
#include "scratch.h"
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace test_support;
namespace db = database_builder;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- programs

enum class program { isgif, pixnote, jotter, notepost, noteclr };

struct program_files {
    const char* name;
    const char* on_linux;
    std::string on_windows;
};

// The .exe built, or, with KIT_WINDOWS_PROGRAM_DIR set, the one in that
// directory (the zip for Windows boards, unpacked).
std::string windows_program(const char* built, const char* name)
{
    const char* unpacked = std::getenv("KIT_WINDOWS_PROGRAM_DIR");
    if (!unpacked || !*unpacked) return built;
    return std::string(unpacked) + "/" + name + ".exe";
}

const program_files& files_of(program which)
{
    static const program_files table[] = {
        {"isgif", ISGIF_PROGRAM, windows_program(ISGIF_EXE, "isgif")},
        {"pixnote", PIXNOTE_PROGRAM, windows_program(PIXNOTE_EXE, "pixnote")},
        {"jotter", JOTTER_PROGRAM, windows_program(JOTTER_EXE, "jotter")},
        {"notepost", NOTEPOST_PROGRAM, windows_program(NOTEPOST_EXE, "notepost")},
        {"noteclr", NOTECLR_PROGRAM, windows_program(NOTECLR_EXE, "noteclr")},
    };
    return table[static_cast<int>(which)];
}

std::string wine_prefix()
{
    const char* set = std::getenv("WINEPREFIX");
    return set && *set ? set : WINE_PREFIX;
}

// ---------------------------------------------------------------- a run

struct step {
    program which;
    std::vector<std::string> arguments;
    int status;                    // what both must end with
    std::string input = {};        // standard input's bytes
    std::string output_file = {};  // standard output into this file of the board (or an absolute path)
    std::string directory = {};    // where it runs, from the board's top
    bool shows_process_number = false;
    // The arguments as the Linux program gets them, where they differ: the
    // CP437 bytes the Windows program must see, written by hand.
    std::vector<std::string> on_linux = {};
};

std::string command_line(const step& s)
{
    std::string text = files_of(s.which).name;
    for (const std::string& argument : s.arguments) text += " '" + argument + "'";
    if (!s.output_file.empty()) text += " > " + s.output_file;
    if (!s.directory.empty()) text += "  (in " + s.directory + ")";
    return text;
}

// pixnote's temporary names carry the process number, gcNNNN.K: the
// number is the process's own, the rest must agree.
std::string without_process_number(std::string text)
{
    for (std::size_t at = text.find("gc"); at != std::string::npos; at = text.find("gc", at + 2)) {
        std::size_t digits = at + 2;
        std::size_t end = digits;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end > digits && end < text.size() && text[end] == '.') text.replace(digits, end - digits, "#");
    }
    return text;
}

// notepost's banner names the day its build was made.
const std::string notepost_banner = "notepost v1.0  Compiled ";
constexpr std::size_t date_size = 11;   // "Mmm dd yyyy"

std::string banner_date(const std::string& text)
{
    std::size_t at = text.find(notepost_banner);
    return at == std::string::npos ? "" : text.substr(at + notepost_banner.size(), date_size);
}

std::string without_banner_date(std::string text)
{
    std::size_t at = text.find(notepost_banner);
    if (at != std::string::npos) text.replace(at + notepost_banner.size(), date_size, "(build date)");
    return text;
}

// ---------------------------------------------------------------- files

// Every entry under `root` by its path from there: a directory as "/", a
// file as its bytes, a read-only one marked.  Names are compared as they are: a temporary file left
// behind would carry the process number and show.
std::map<std::string, std::string> tree(const std::string& root, const step& s)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().string().substr(root.size() + 1);
        std::string content;
        if (entry.is_symlink())
            content = "(link to " + fs::read_symlink(entry.path()).string() + ")";
        else if (entry.is_directory())
            content = "/";
        else
            content = read_file(entry.path().string());
        // What DOS sees of the permission bits: the read-only attribute.
        if (!entry.is_symlink() && (entry.status().permissions() & fs::perms::owner_write) == fs::perms::none)
            content = "(read-only) " + content;
        if (s.which == program::notepost) content = without_banner_date(content);
        entries[name] = content;
    }
    return entries;
}

// What differs between the two boards, one line per entry; empty when
// they hold the same names with the same bytes.
std::string differences(const std::map<std::string, std::string>& on_linux,
                        const std::map<std::string, std::string>& under_wine)
{
    std::string report;
    for (const auto& [name, bytes] : on_linux) {
        auto other = under_wine.find(name);
        if (other == under_wine.end()) {
            report += "only on Linux: " + name + "\n";
            continue;
        }
        if (other->second == bytes) continue;
        std::size_t at = 0;
        while (at < bytes.size() && at < other->second.size() && bytes[at] == other->second[at]) ++at;
        report += name + ": " + std::to_string(bytes.size()) + " bytes on Linux, " +
                  std::to_string(other->second.size()) + " under wine, first difference at " +
                  std::to_string(at) + ": \"" + escaped(bytes.substr(at, 16)) + "\" against \"" +
                  escaped(other->second.substr(at, 16)) + "\"\n";
    }
    for (const auto& [name, bytes] : under_wine)
        if (on_linux.count(name) == 0) report += "only under wine: " + name + "\n";
    return report;
}

// A drive of wine's: the prefix's dosdevices link to a directory, for as
// long as the object lives.  Each test program uses letters of its own, so
// tests running side by side never share one.
class wine_drive {
public:
    wine_drive(char letter, const std::string& target)
        : link_(wine_prefix() + "/dosdevices/" +
                static_cast<char>(std::tolower(static_cast<unsigned char>(letter))) + ":")
    {
        if (!fs::is_directory(wine_prefix() + "/dosdevices"))
            throw std::runtime_error("no wine prefix at " + wine_prefix() + " (check-windows.sh makes it)");
        ::unlink(link_.c_str());
        if (::symlink(target.c_str(), link_.c_str()) != 0) throw std::runtime_error("cannot make " + link_);
    }
    ~wine_drive() { ::unlink(link_.c_str()); }
    wine_drive(const wine_drive&) = delete;
    wine_drive& operator=(const wine_drive&) = delete;

private:
    std::string link_;
};

// wine's own services start with the first program run in a prefix and
// stay as long as its server.  Started by a compared run they would hold
// that run's output pipes open until its time is up; started here first,
// they hold nothing of ours.
void start_wine_services()
{
    static const bool started = [] {
        pid_t child = ::fork();
        if (child == 0) {
            int null = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
            for (int fd = 3; fd < 256; ++fd) ::close(fd);
            ::setenv("WINEPREFIX", wine_prefix().c_str(), 1);
            ::setenv("WINEDEBUG", "-all", 1);
            ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
            ::execl(WINE_PROGRAM, WINE_PROGRAM, "cmd", "/c", "exit", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (child > 0) ::waitpid(child, &status, 0);
        return true;
    }();
    (void)started;
}

using fixture = std::function<void(const std::string& board)>;
using drive_map = std::map<char, std::string>;   // letter: directory from the board's top

// The same board twice: one for the Linux programs, one for the Windows ones.
class twin_boards {
public:
    explicit twin_boards(const fixture& setup, const drive_map& drives = {})
    {
        start_wine_services();
        for (const std::string& root : {linux_.path(), windows_.path()}) {
            setup(root);
            for (const auto& [letter, directory] : drives) fs::create_directories(root + "/" + directory);
        }
        for (const auto& [letter, directory] : drives) {
            if (letter == 'C' || letter == 'Z') throw std::logic_error("C: and Z: are wine's own");
            std::string variable = std::string("DOSDRIVE_") + letter;
            linux_environment_[variable] = linux_ / directory;
            unset_.push_back(variable);
            drives_.push_back(std::make_unique<wine_drive>(letter, windows_ / directory));
        }
    }

    // Runs the step on both boards and compares what came of it.
    void check(const step& s)
    {
        SCOPED_TRACE(command_line(s));
        const program_files& files = files_of(s.which);
        ASSERT_TRUE(file_exists(files.on_windows)) << files.on_windows << " is not built";

        const std::vector<std::string>& linux_arguments = s.on_linux.empty() ? s.arguments : s.on_linux;
        run_result on_linux = run(files.on_linux, linux_arguments, options(s, linux_.path(), linux_environment_));
        std::vector<std::string> wine_arguments{files.on_windows};
        wine_arguments.insert(wine_arguments.end(), s.arguments.begin(), s.arguments.end());
        // wine reads the arguments' characters in the locale's character set.
        std::map<std::string, std::string> wine_environment = {{"WINEPREFIX", wine_prefix()},
                                                               {"WINEDEBUG", "-all"},
                                                               {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                                               {"LC_ALL", "C.UTF-8"}};
        run_result under_wine = run(WINE_PROGRAM, wine_arguments, options(s, windows_.path(), wine_environment));

        EXPECT_EQ(on_linux.status, s.status) << escaped(on_linux.out) << "\n" << escaped(on_linux.err);
        EXPECT_EQ(under_wine.status, on_linux.status) << escaped(under_wine.err);
        if (s.which == program::notepost && banner_date(on_linux.out) != banner_date(under_wine.out))
            std::cout << "notepost's banner: the Linux build is of " << banner_date(on_linux.out)
                      << ", the Windows build of " << banner_date(under_wine.out) << "\n";
        EXPECT_EQ(escaped(shown(s, under_wine.out)), escaped(shown(s, on_linux.out)));
        // A hint that says where a file was looked for names each system's
        // own spelling of the board's directory, with its own separators.
        std::string wine_board = "Z:" + std::filesystem::canonical(windows_.path()).string();
        std::replace(wine_board.begin(), wine_board.end(), '/', '\\');
        std::string linux_board = std::filesystem::canonical(linux_.path()).string();
        EXPECT_EQ(escaped(shown(s, with_board_named(under_wine.err, wine_board))),
                  escaped(shown(s, with_board_named(without_drive_hint(on_linux.err), linux_board))));
        EXPECT_EQ(differences(tree(linux_.path(), s), tree(windows_.path(), s)), "");
    }

    const std::string& linux_board() const { return linux_.path(); }
    const std::string& windows_board() const { return windows_.path(); }

private:
    run_options options(const step& s, const std::string& root,
                        const std::map<std::string, std::string>& environment) const
    {
        run_options o;
        o.directory = s.directory.empty() ? root : root + "/" + s.directory;
        o.input = s.input;
        if (!s.output_file.empty()) o.output_file = s.output_file[0] == '/' ? s.output_file : root + "/" + s.output_file;
        o.environment = environment;
        // The wine side has no drive in its environment, the Linux side
        // only the board's.
        for (const std::string& variable : unset_)
            if (environment.count(variable) == 0) o.unset.push_back(variable);
        o.timeout_seconds = 60;
        return o;
    }

    // The board's directory as BOARD, and a path in it with the Linux
    // separator, whichever system spelled it.
    static std::string with_board_named(std::string text, const std::string& board)
    {
        for (std::size_t at; (at = text.find(board)) != std::string::npos;) {
            text.replace(at, board.size(), "BOARD");
            for (std::size_t in = at + 5; in < text.size() && text.find_first_of(" ,\r\n", in) != in; ++in)
                if (text[in] == '\\') text[in] = '/';
        }
        return text;
    }

    // The Linux side's hint for a drive that is not mapped, a line of its
    // own wherever it stands.
    static std::string without_drive_hint(std::string text)
    {
        const std::string start = "DOSDRIVE_";
        const std::string middle = " is not set: it names the directory of drive ";
        for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
            if ((at == 0 || text[at - 1] == '\n') && text.compare(at + start.size() + 1, middle.size(), middle) == 0) {
                std::size_t end = text.find("\r\n", at);
                if (end != std::string::npos) text.erase(at, end + 2 - at);
                break;
            }
        }
        return text;
    }

    static std::string shown(const step& s, std::string text)
    {
        if (s.shows_process_number) text = without_process_number(text);
        if (s.which == program::notepost) text = without_banner_date(text);
        return text;
    }

    scratch_dir linux_, windows_;
    std::map<std::string, std::string> linux_environment_;
    std::vector<std::string> unset_;
    std::vector<std::unique_ptr<wine_drive>> drives_;
};

struct row {
    const char* name;
    fixture setup;
    step run;
    drive_map drives = {};
};

void check_rows(const std::vector<row>& rows)
{
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        twin_boards boards(r.setup, r.drives);
        boards.check(r.run);
    }
}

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

// ---------------------------------------------------------------- fixtures

const fixture nothing = [](const std::string&) {};

fixture files(std::map<std::string, std::string> contents)
{
    return [contents](const std::string& root) {
        for (const auto& [name, bytes] : contents) {
            fs::create_directories(fs::path(root + "/" + name).parent_path());
            write_file(root + "/" + name, bytes);
        }
    };
}

// The picture pixnote works on: a GIF87a with two comments around two
// frames, one with a local colour table, and bytes behind the trailer.
const std::string header_87a = gif_writer().header("87a", 4, 2, 0x81);
const std::string picture = header_87a + gif_writer()
                                             .comment("old one")
                                             .graphic_control()
                                             .image(4, 2, 0, 0)
                                             .comment("old two")
                                             .extension(0x99, {"unknown"})
                                             .image(4, 2, 0x80, 1)
                                             .trailer()
                                             .raw("tail")
                                             .bytes();

fixture picture_and_notes(const std::string& gif = picture, const std::string& gif_name = "PIC.GIF")
{
    return files({{gif_name, gif}, {"NOTE", "Sunset"}, {"NOTE2", "line\nfeed"}});
}

std::string gif_640x480() { return gif_writer().header("89a", 640, 480, 0xF7).image().trailer(); }

// A home-node directory with MAKEWILD.DAT naming FILES\ and the database in it.
constexpr int record_size = 200;
const std::vector<db::record> records = {
    {"PIC.GIF", "An older upload"},   // a duplicate further from the end
    {"PIC.GIF", "Uploaded today"},    // the one found for PIC.GIF
    {"Name.Gif", "Mixed case"},
    {"PIC.GIF", "deleted", 1},        // not in use
    {"B.GIF", "b"},
};

struct board_parts {
    bool makewild = true;
    bool database = true;
    std::string sdi = "640x480x256\r\nSunset";   // empty: no pixnote.sdi
    int partial_record = 0;                        // bytes of a record left at the end
};

fixture board(board_parts parts)
{
    return [parts](const std::string& root) {
        fs::create_directories(root + "/FILES");
        if (parts.makewild) write_file(root + "/MAKEWILD.DAT", db::makewild("FILES\\"));
        if (parts.database)
            write_file(root + "/FILES/ALLFILES.DAT",
                       db::allfiles(record_size, records) +
                           db::record_bytes(record_size, 9, {"NEW.GIF", "half"}).substr(0, parts.partial_record));
        if (!parts.sdi.empty()) write_file(root + "/pixnote.sdi", parts.sdi);
    };
}

}  // namespace

// ---------------------------------------------------------------- isgif

TEST(wine, isgif_gives_the_same_statuses)
{
    const fixture one_file = files({{"NOTAPIC.GIF", "this is no picture"}, {"REAL.TXT", "GIF89a"}});
    std::vector<row> rows;
    const std::vector<std::pair<std::vector<std::string>, int>> names = {
        {{"pic.gif"}, 0},
        {{"PIC.GIF"}, 0},
        {{"Pic.Gif"}, 0},
        {{"D:\\UPLOAD\\PIC.GIF"}, 0},
        {{"PIC.GIFX"}, 0},
        {{"D:\\OLD.GIF\\PIC.TXT"}, 0},
        {{"PIC.JPG", "PIC.GIF"}, 1},
        {{"PICGIF"}, 1},
        {{"PIC.GI"}, 1},
        {{"PIC.JPG"}, 1},
        {{".gi f"}, 1},
        {{""}, 1},
        {{}, 1},
        {{"NOTAPIC.GIF"}, 0},
        {{"REAL.TXT"}, 1},
        {{"*.GIF"}, 0},
    };
    for (const auto& [arguments, status] : names)
        rows.push_back({arguments.empty() ? "(no argument)" : arguments[0].c_str(), one_file,
                        {program::isgif, arguments, status}});
    check_rows(rows);
}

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

// ---------------------------------------------------------------- arguments

// An argument holding a character CP437 lacks reaches the Windows program
// with '?' in its place, never the look-alike the ANSI code page's best fit
// picks: the Linux program, given those CP437 bytes, must agree in every
// byte.  Each row is one that best fit would turn into another status or
// another file: a dotless i that passes the GIF name test, fullwidth dots
// and backslashes that climb out of the directory, a fullwidth quote that
// splits one argument in two, a fullwidth drive letter and colon.
// Drive letter of this test: B.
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

// A character CP437 has is its byte: the name reaches its file, and the
// program's messages show the byte.  Run under wine alone: the Linux board
// would need its names in CP437 too.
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

// ---------------------------------------------------------------- jotter

// Drive letter of this test: J.
TEST(wine, jotter_with_piped_input_gives_the_same_bytes)
{
    const fixture pic = files({{"PIC.GIF", gif_640x480()}, {"pixnote.sdi", "the description stored before"}});
    check_rows({
        {"a description and CR", pic, {program::jotter, {"PIC.GIF"}, 0, "Sunset over the bay\r\r"}},
        {"CR LF line ends", pic, {program::jotter, {"PIC.GIF"}, 0, "  50% off %s %d  \r\n\r\n"}},
        {"past the maximum", pic, {program::jotter, {"PIC.GIF"}, 0, std::string(50, 'a') + "\r\n\r\n"}},
        {"Esc at the confirmation", pic, {program::jotter, {"PIC.GIF"}, 1, "Sunset\r\x1b"}},
        {"Ctrl-C in the line", pic, {program::jotter, {"PIC.GIF"}, 1, "Sun\x03set\r\r"}},
        {"input that ends in the line", pic, {program::jotter, {"PIC.GIF"}, 1, "Sunset"}},
        {"an empty line", pic, {program::jotter, {"PIC.GIF"}, 0, "\r\n\r\n"}},
        {"a name without .GIF", pic, {program::jotter, {"pic"}, 0, "Sunset\r\r"}},
        {"a lower-case file", files({{"pic.gif", gif_writer().header("89a", 320, 200, 0x83)}}),
         {program::jotter, {"pic"}, 0, "Hello\n\n"}},
        {"a drive and a directory with a dot", files({{"drive-j/old.dir/pic.gif", gif_640x480()}}),
         {program::jotter, {"J:\\OLD.DIR\\PIC.GIF"}, 0, "Hello\r\r"}, {{'J', "drive-j"}}},
        {"pixnote.sdi spelled in capitals", files({{"PIC.GIF", gif_640x480()}, {"PIXNOTE.SDI", "old"}}),
         {program::jotter, {"PIC"}, 0, "Sunset\r\r"}},
        {"a longer pixnote.sdi replaced whole by a shorter one",
         files({{"PIC.GIF", gif_640x480()}, {"pixnote.sdi", std::string(200, 'o')}}),
         {program::jotter, {"PIC"}, 0, "Short\r\r"}},
        {"a directory where pixnote.sdi goes", files({{"PIC.GIF", gif_640x480()}, {"pixnote.sdi/x", ""}}),
         {program::jotter, {"PIC"}, 1, "Sunset\r\r"}},
        {"a missing GIF", pic, {program::jotter, {"missing"}, 1, "Sunset\r\r"}},
        {"not a GIF name", pic, {program::jotter, {"PIC.JPG"}, 1, "Sunset\r\r"}},
        {"not a GIF file", files({{"JPEG.GIF", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11)}}),
         {program::jotter, {"JPEG.GIF"}, 1, "Sunset\r\r"}},
        {"no argument", pic, {program::jotter, {}, 0, "Sunset\r\r"}},
        {"the screen to a full disk", pic, {program::jotter, {"PIC"}, 1, "Sunset\r\r", "/dev/full"}},
    });
}

// ---------------------------------------------------------------- notepost

// Drive letter of this test: N.
TEST(wine, notepost_gives_the_same_bytes)
{
    fixture on_a_drive = [](const std::string& root) {
        fs::create_directories(root + "/home");
        fs::create_directories(root + "/board/files");
        write_file(root + "/home/MAKEWILD.DAT", db::makewild("N:\\FILES\\"));
        write_file(root + "/home/pixnote.sdi", "640x480x256\r\nSunset");
        write_file(root + "/board/files/allfiles.dat", db::allfiles(record_size, records));
    };
    check_rows({
        {"posted", board({}), {program::notepost, {"D:\\PICS\\PIC.GIF"}, 0}},
        {"lower-case argument", board({}), {program::notepost, {"d:\\pics\\pic.gif"}, 0}},
        {"no record", board({}), {program::notepost, {"D:\\PICS\\OTHER.GIF"}, 1}},
        {"the tag alone keeps the stored description", board({.sdi = "640x480x256\r\n"}),
         {program::notepost, {"PIC.GIF"}, 0}},
        {"no pixnote.sdi", board({.sdi = ""}), {program::notepost, {"D:\\PICS\\PIC.GIF"}, 1}},
        {"no MAKEWILD.DAT", board({.makewild = false}), {program::notepost, {"D:\\PICS\\PIC.GIF"}, 1}},
        {"no ALLFILES.DAT", board({.database = false}), {program::notepost, {"D:\\PICS\\PIC.GIF"}, 1}},
        {"part of a record at the end", board({.partial_record = 120}), {program::notepost, {"D:\\PICS\\PIC.GIF"}, 0}},
        {"the editor form", board({.sdi = "Skipped steps three and four"}),
         {program::notepost, {"D:\\PICS\\PIC.GIF"}, 1}},
        {"a long first line", board({.sdi = "Sunset over the bay at dusk with boats\r\n"}),
         {program::notepost, {"D:\\PICS\\PIC.GIF"}, 1}},
        {"an empty base name", board({}), {program::notepost, {"D:\\PICS\\X.GIF\\"}, 1}},
        {"no argument", board({}), {program::notepost, {}, 0}},
        {"no .GIF in the name", board({}), {program::notepost, {"D:\\PICS\\PIC.JPG"}, 0}},
        {"output to a file", board({}), {program::notepost, {"PIC.GIF"}, 0, "", "out.txt"}},
        {"output to a full disk", board({}), {program::notepost, {"PIC.GIF"}, 1, "", "/dev/full"}},
        {"the database on a drive, in lower case", on_a_drive,
         {program::notepost, {"N:\\PICS\\PIC.GIF"}, 0, "", "", "home"}, {{'N', "board"}}},
    });
}

// ---------------------------------------------------------------- noteclr

TEST(wine, noteclr_gives_the_same_bytes)
{
    check_rows({
        {"answered y", board({}), {program::noteclr, {"PIC.GIF"}, 0, "y\r\n"}},
        {"answered n", board({}), {program::noteclr, {"PIC.GIF"}, 0, "n\r\n"}},
        {"no answer", board({}), {program::noteclr, {"PIC.GIF"}, 0, ""}},
        {"the stored spelling is shown", board({}), {program::noteclr, {"name.gif"}, 0, "Y\n"}},
        {"not found", board({}), {program::noteclr, {"other.gif"}, 1, "y\r\n"}},
        {"no argument", board({}), {program::noteclr, {}, 0, "y\r\n"}},
        {"no MAKEWILD.DAT", board({.makewild = false}), {program::noteclr, {"PIC.GIF"}, 1, "y\r\n"}},
        {"part of a record at the end", board({.partial_record = 120}), {program::noteclr, {"PIC.GIF"}, 0, "y\r\n"}},
        {"a drive and directory, and the name to give", board({}),
         {program::noteclr, {"D:\\PICS\\PIC.GIF"}, 1, "y\r\n"}},
        {"an empty name", board({}), {program::noteclr, {""}, 1, "y\r\n"}},
        {"the prompt to a full disk", board({}), {program::noteclr, {"PIC.GIF"}, 1, "y\r\n", "/dev/full"}},
    });
}

// ---------------------------------------------------------------- a live board

namespace {

constexpr std::int64_t record_1 = 14 + record_size;   // PIC.GIF's record, "Uploaded today"
constexpr std::int64_t description_1 = record_1 + 74;

std::string database_of(const std::string& board) { return board + "/FILES/ALLFILES.DAT"; }

}  // namespace

// A node that hung holding PIC.GIF's record: both programs wait about ten
// seconds on both systems, then say so, status 1, nothing written.  The
// lock is the Linux side's own on each board; wine's LockFileEx meets it.
TEST(wine, a_record_locked_past_the_wait_is_given_up_on_alike)
{
    for (const step& s : {step{program::notepost, {"D:\\PICS\\PIC.GIF"}, 1},
                          step{program::noteclr, {"PIC.GIF"}, 1, "y\r\n"}}) {
        twin_boards boards(board({}));
        db::held_lock on_linux(database_of(boards.linux_board()), record_1, record_size);
        db::held_lock under_wine(database_of(boards.windows_board()), record_1, record_size);
        const auto started = std::chrono::steady_clock::now();
        boards.check(s);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(19000));
    }
}

// While noteclr's question is on the screen another node posts a new
// description, or a maintenance tool replaces ALLFILES.DAT by a rename:
// the answer y erases nothing on either system, with the same message.
TEST(wine, noteclr_erases_only_what_it_showed_alike)
{
    struct meanwhile {
        const char* name;
        std::function<void(const std::string& board)> other_node;
    };
    const meanwhile rows[] = {
        {"another node posts a description",
         [](const std::string& board) { db::poke(database_of(board), description_1 + 1, "Posted by node 2"); }},
        {"the database is replaced by a rename",
         [](const std::string& board) {
             db::replace_by_rename(database_of(board), read_file(database_of(board)));
         }},
    };
    start_wine_services();
    for (const meanwhile& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir on_linux, under_wine;
        board({})(on_linux.path());
        board({})(under_wine.path());
        auto held = [&](const std::string& program, std::vector<std::string> arguments, const std::string& root,
                        std::map<std::string, std::string> environment) {
            run_options o;
            o.directory = root;
            o.environment = std::move(environment);
            o.timeout_seconds = 60;
            at_question noteclr(program, std::move(arguments), o, "Erase Description (y/n)?");
            EXPECT_TRUE(noteclr.wait_for_question());
            r.other_node(root);
            noteclr.type("y\r\n");
            return noteclr.end();
        };
        run_result linux_run = held(NOTECLR_PROGRAM, {"PIC.GIF"}, on_linux.path(), {});
        run_result wine_run = held(WINE_PROGRAM, {NOTECLR_EXE, "PIC.GIF"}, under_wine.path(),
                                   {{"WINEPREFIX", wine_prefix()}, {"WINEDEBUG", "-all"},
                                    {"WINEDLLOVERRIDES", "mscoree,mshtml="}});
        EXPECT_EQ(linux_run.status, 1) << escaped(linux_run.out);
        EXPECT_EQ(wine_run.status, linux_run.status);
        EXPECT_EQ(escaped(wine_run.out), escaped(linux_run.out));
        EXPECT_EQ(escaped(wine_run.err), escaped(linux_run.err));
        const step shown{program::noteclr, {}, 1};
        EXPECT_EQ(differences(tree(on_linux.path(), shown), tree(under_wine.path(), shown)), "");
    }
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

// ---------------------------------------------------------------- jotter at a terminal

namespace {

// The characters on a screen without the terminal's control sequences:
// wine's console draws each character on its own, between sequences that
// hide and show the cursor, and moves over blanks.
std::string visible(const std::string& screen)
{
    std::string text;
    for (std::size_t at = 0; at < screen.size(); ++at) {
        if (screen[at] != '\x1b') {
            text += screen[at];
            continue;
        }
        if (at + 1 < screen.size() && screen[at + 1] == '[') {
            at += 2;
            while (at < screen.size() && !(screen[at] >= 0x40 && screen[at] <= 0x7E)) ++at;
        } else {
            ++at;
        }
    }
    return text;
}

// Collects the screen until it shows `word` (or time is up); true if it did.
bool wait_for(terminal_session& session, const std::string& word, std::string& screen)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (visible(screen).find(word) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        screen += session.collect(100);
    return visible(screen).find(word) != std::string::npos;
}

// Keys sent, and what the screen shows once they have been taken.
struct keys_and_answer {
    std::string keys;
    std::string then_shows;         // a word without blanks; empty: no wait
    int pause_milliseconds = 0;     // before the keys, as a paste's second write comes
};

struct terminal_outcome {
    std::optional<int> status;
    std::string stored;
    bool modes_restored = false;
    std::string screen;
};

terminal_outcome type_at_jotter(const std::string& program, const std::vector<std::string>& arguments,
                                const std::string& board, const std::map<std::string, std::string>& environment,
                                const std::vector<keys_and_answer>& keys)
{
    terminal_outcome outcome;
    terminal_session jotter(program, arguments, board, environment);
    // The keys are read raw once the tag is on the screen; each key goes
    // only after the screen has answered the one before.
    EXPECT_TRUE(wait_for(jotter, "640x480x256", outcome.screen)) << escaped(outcome.screen);
    for (const keys_and_answer& k : keys) {
        if (k.pause_milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(k.pause_milliseconds));
        jotter.send(k.keys);
        if (!k.then_shows.empty()) {
            EXPECT_TRUE(wait_for(jotter, k.then_shows, outcome.screen)) << escaped(outcome.screen);
        }
    }
    outcome.status = jotter.wait_for_exit(15000);
    outcome.screen += jotter.collect();
    outcome.stored = read_file(board + "/pixnote.sdi");
    outcome.modes_restored = same_modes(jotter.initial_mode(), jotter.current_mode());
    return outcome;
}

}  // namespace

// jotter typed at, on a terminal.  The screens differ by design: wine's
// console paints the terminal in its own way.  What the operator's keys
// leave behind is compared: the exit status, pixnote.sdi and the
// terminal's modes.  Typed text is echoed only by the raw line input, so
// its echo shows that the keyboard is jotter's before Ctrl-C is sent.
namespace {

// "First line" and Enter, the rest of the paste in pieces 40 ms apart, then `key`.
std::vector<keys_and_answer> paste_in_pieces(const std::string& key)
{
    return {{"First line\r", ""},
            {"Second line\r", "", 40},
            {"Third line\r", "", 40},
            {"Fourth line\r", "Accept", 40},
            {key, ""}};
}

}  // namespace

TEST(wine, jotter_at_a_terminal_leaves_the_same_description)
{
    const std::string old = "the description stored before";
    struct row {
        const char* name;
        std::vector<keys_and_answer> keys;
        int status;
        std::string stored;
    };
    const row rows[] = {
        {"typed, Enter, Enter", {{"Sunset caf\xC3\xA9", "caf\xC3\xA9"}, {"\r", "Accept"}, {"\r", ""}}, 0,
         "Sunset caf\x82"},
        {"Ctrl-C in the line", {{"Sunset", "Sunset"}, {"\x03", ""}}, 1, old},
        {"Ctrl-C at the confirmation", {{"Sunset", "Sunset"}, {"\r", "Accept"}, {"\x03", ""}}, 1, old},
        // A paste that arrives in writes a few dozen milliseconds apart:
        // its later lines are thrown away, and only a key pressed once the
        // input has been quiet answers.  (wine's console on a terminal
        // keeps a lone Esc byte as the start of a sequence, so Ctrl-C is
        // the key that ends the run here.)
        {"a paste in pieces, then Ctrl-C", paste_in_pieces("\x03"), 1, old},
        {"a paste in pieces, then Enter", paste_in_pieces("\r"), 0, "First line"},
    };
    start_wine_services();
    const fixture pic = files({{"PIC.GIF", gif_640x480()}, {"pixnote.sdi", old}});
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir on_linux, under_wine;
        pic(on_linux.path());
        pic(under_wine.path());
        std::map<std::string, std::string> environment = {{"LC_ALL", "C.UTF-8"}};
        terminal_outcome linux_run = type_at_jotter(JOTTER_PROGRAM, {"PIC"}, on_linux.path(), environment, r.keys);
        environment.insert({{"WINEPREFIX", wine_prefix()}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}});
        terminal_outcome wine_run =
            type_at_jotter(WINE_PROGRAM, {JOTTER_EXE, "PIC"}, under_wine.path(), environment, r.keys);
        EXPECT_EQ(linux_run.status, r.status) << escaped(linux_run.screen);
        EXPECT_EQ(wine_run.status, linux_run.status) << escaped(wine_run.screen);
        EXPECT_EQ(escaped(linux_run.stored), escaped(r.stored));
        EXPECT_EQ(escaped(wine_run.stored), escaped(linux_run.stored));
        EXPECT_TRUE(linux_run.modes_restored);
        EXPECT_TRUE(wine_run.modes_restored);
    }
}
