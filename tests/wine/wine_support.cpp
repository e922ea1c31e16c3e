/*
 * Runs one command line twice, as a Linux program and as an .exe under wine, each in a scratch
 * directory laid out by the same fixture, and compares statuses, output, error text and the files
 * left behind. A twin_boards object owns the two directories and the drive links. Its check can be
 * called repeatedly, and each step then starts from the files the previous one left. Text in which
 * the two systems may rightly differ goes through small filters first, so whatever still differs
 * fails the test. check_rows wraps this for independent cases, while the fixtures at the end lay
 * out the starting files.
 */
#include "wine_support.h"

#include "gif_writer.h"
#include "run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

using namespace test_support;
namespace fs = std::filesystem;

namespace wine_suite {

namespace {

// The .exe built, or, with KIT_WINDOWS_PROGRAM_DIR set, the one in that
// directory (the zip for Windows boards, unpacked).
std::string windows_program(const char* built, const char* name)
{
    const char* unpacked = std::getenv("KIT_WINDOWS_PROGRAM_DIR");
    // An empty variable counts as unset. With it set to /tmp/kit, isgif is looked for as
    // /tmp/kit/isgif.exe; whether that file exists is tested later, in check.
    if (!unpacked || !*unpacked) return built;
    return std::string(unpacked) + "/" + name + ".exe";
}

// Serves only the failure trace. The quotes around arguments are for reading and are not escaped,
// so the text is no exact shell command.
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
    // "gc123.1" becomes "gc#.1". A "gc" without digits, or whose digits are not followed by a dot,
    // stays, so ordinary words holding these letters are still compared as they are.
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

// Replaces the first banner's date only, and leaves text without a banner as it is.
std::string without_banner_date(std::string text)
{
    std::size_t at = text.find(notepost_banner);
    if (at != std::string::npos) text.replace(at + notepost_banner.size(), date_size, "(build date)");
    return text;
}

// The board's directory as BOARD, and a path in it with the Linux
// separator, whichever system spelled it.
std::string with_board_named(std::string text, const std::string& board)
{
    // The search starts again from the front after each replacement, so it ends only because the
    // board's path does not occur in "BOARD" itself. An empty board would loop forever.
    for (std::size_t at; (at = text.find(board)) != std::string::npos;) {
        text.replace(at, board.size(), "BOARD");
        // The 5 is the length of "BOARD". Separators are turned up to the first space, comma or
        // line end, so "BOARD\SUB\A.GIF, which" gives "BOARD/SUB/A.GIF, which" and backslashes in
        // the rest of the message stay under comparison.
        for (std::size_t in = at + 5; in < text.size() && text.find_first_of(" ,\r\n", in) != in; ++in)
            if (text[in] == '\\') text[in] = '/';
    }
    return text;
}

// The Linux side's hint for a drive that is not mapped, a line of its
// own wherever it stands.
std::string without_drive_hint(std::string text)
{
    const std::string start = "DOSDRIVE_";
    const std::string middle = " is not set: it names the directory of drive ";
    for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
        // The extra 1 steps over the drive letter. Only a hint at the start of a line counts, and
        // only the first is taken out, with its line end; a second one would show up as a
        // difference.
        if ((at == 0 || text[at - 1] == '\n') && text.compare(at + start.size() + 1, middle.size(), middle) == 0) {
            std::size_t end = text.find("\r\n", at);
            if (end != std::string::npos) text.erase(at, end + 2 - at);
            break;
        }
    }
    return text;
}

// Process numbers are masked only for a step that asks for it, so in every other step a differing
// gc number is a failure.
std::string shown(const step& s, std::string text)
{
    if (s.shows_process_number) text = without_process_number(text);
    if (s.which == program::notepost) text = without_banner_date(text);
    return text;
}

}  // namespace

// ---------------------------------------------------------------- programs

const program_files& files_of(program which)
{
    // The rows are indexed by the enumerator's value, so they must stand in the order of program's
    // enumerators. The table is built at the first call, and a later change to
    // KIT_WINDOWS_PROGRAM_DIR has no effect.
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

// ---------------------------------------------------------------- files

std::map<std::string, std::string> tree(const std::string& root, const step& s)
{
    std::map<std::string, std::string> entries;
    // The iterator's order is unspecified; the map sorts by name, so the two trees can be compared
    // entry by entry.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().string().substr(root.size() + 1);
        std::string content;
        // The link test has to come first: is_directory follows links, and a link would otherwise
        // be recorded as what it points to. Directories get an entry too, so an empty one missing
        // on one side is noticed.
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

// An empty report means the trees agree, which is what check expects.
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
        // When one content is the beginning of the other, this stops at the shorter length: "abc"
        // against "abcd" gives 3, and the excerpts are "" and "d". The offset never passes either
        // end, so both substr calls are valid.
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
        // The prefix is checked before anything is touched. The unlink then clears a link left by
        // a run that did not end normally, since symlink fails on a name that exists; its own
        // failure is ignored because usually there is nothing to remove.
        if (!fs::is_directory(wine_prefix() + "/dosdevices"))
            throw std::runtime_error("no wine prefix at " + wine_prefix() + " (check-windows.sh makes it)");
        ::unlink(link_.c_str());
        if (::symlink(target.c_str(), link_.c_str()) != 0) throw std::runtime_error("cannot make " + link_);
    }
    ~wine_drive() { ::unlink(link_.c_str()); }
    // A copy would remove the link a second time, perhaps after another object had made it anew.
    wine_drive(const wine_drive&) = delete;
    wine_drive& operator=(const wine_drive&) = delete;

private:
    std::string link_;
};

void start_wine_services()
{
    // A static's initializer runs once per process, even with several threads calling, so later
    // calls cost nothing.
    static const bool started = [] {
        pid_t child = ::fork();
        if (child == 0) {
            // wine's server processes can outlive this command and inherit its descriptors. A pipe
            // of the test's left open in them would keep its reader from seeing the end of the
            // data, hence /dev/null for 0 to 2 and the closing of the others.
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
        // The wait has the command finished before the first step runs; its exit status is not
        // examined.
        if (child > 0) ::waitpid(child, &status, 0);
        return true;
    }();
    (void)started;
}

twin_boards::twin_boards(const fixture& setup, const drive_map& drives)
{
    start_wine_services();
    // The fixture runs once for each root, so it must build the same files from nothing but the
    // path it is given.
    for (const std::string& root : {linux_.path(), windows_.path()}) {
        setup(root);
        for (const auto& [letter, directory] : drives) fs::create_directories(root + "/" + directory);
    }
    // One entry serves both sides: {'K', "drive-k"} sets DOSDRIVE_K for the Linux program and
    // makes the link k: in the wine prefix. The names are also kept in unset_, so that options can
    // take them out of the wine side's environment.
    for (const auto& [letter, directory] : drives) {
        if (letter == 'C' || letter == 'Z') throw std::logic_error("C: and Z: are wine's own");
        std::string variable = std::string("DOSDRIVE_") + letter;
        linux_environment_[variable] = linux_ / directory;
        unset_.push_back(variable);
        drives_.push_back(std::make_unique<wine_drive>(letter, windows_ / directory));
    }
}

// Defined here because the unique_ptrs in drives_ need the complete wine_drive, which only this
// file has. Destroying them removes the links.
twin_boards::~twin_boards() = default;

void twin_boards::check(const step& s)
{
    SCOPED_TRACE(command_line(s));
    const program_files& files = files_of(s.which);
    ASSERT_TRUE(file_exists(files.on_windows)) << files.on_windows << " is not built";

    // An empty on_linux means the same arguments on both sides, so a step cannot ask for no
    // arguments on Linux alone.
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

    // Linux is held to the expected status and wine to the Linux one, so two programs that agree
    // on a wrong status still fail.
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
    // Compared after both runs, so a redirected output file inside the board is covered as well.
    EXPECT_EQ(differences(tree(linux_.path(), s), tree(windows_.path(), s)), "");
}

run_options twin_boards::options(const step& s, const std::string& root,
                                 const std::map<std::string, std::string>& environment) const
{
    run_options o;
    o.directory = s.directory.empty() ? root : root + "/" + s.directory;
    o.input = s.input;
    // A leading slash, as in /dev/full, is taken as it stands. Other names start at the board's
    // root, not at the step's directory: a step in node1 has to write "node1/pixnote.sdi".
    if (!s.output_file.empty()) o.output_file = s.output_file[0] == '/' ? s.output_file : root + "/" + s.output_file;
    o.environment = environment;
    // The wine side has no drive in its environment, the Linux side
    // only the board's.
    for (const std::string& variable : unset_)
        if (environment.count(variable) == 0) o.unset.push_back(variable);
    o.timeout_seconds = 60;
    return o;
}

void check_rows(const std::vector<row>& rows)
{
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets new boards, destroyed before the next row, so no files carry over and two
        // rows may map the same letter.
        twin_boards boards(r.setup, r.drives);
        boards.check(r.run);
    }
}

// ---------------------------------------------------------------- fixtures


fixture files(std::map<std::string, std::string> contents)
{
    // The contents are captured by value, since the fixture is called after this function has
    // returned, and once for each board.
    return [contents](const std::string& root) {
        for (const auto& [name, bytes] : contents) {
            fs::create_directories(fs::path(root + "/" + name).parent_path());
            write_file(root + "/" + name, bytes);
        }
    };
}

// gif_name may hold directories, which are made on the way: "drive-b/pic.gif" also creates the
// directory a drive is mapped to. The two notes stay at the root.
fixture picture_and_notes(const std::string& gif, const std::string& gif_name)
{
    return files({{gif_name, gif}, {"NOTE", "Sunset"}, {"NOTE2", "line\nfeed"}});
}

}  // namespace wine_suite
