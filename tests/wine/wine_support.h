// What every program's wine tests share: the programs on both systems, the
// twin boards a step runs on, and the fixtures more than one program's
// tests set up.
//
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
#pragma once

#include "run.h"
#include "sample_picture.h"
#include "scratch.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wine_suite {

// ---------------------------------------------------------------- programs

enum class program { isgif, pixnote, jotter, notepost, noteclr };

struct program_files {
    const char* name;
    const char* on_linux;
    std::string on_windows;
};

// The Linux program and the .exe built, or, with KIT_WINDOWS_PROGRAM_DIR
// set, the one in that directory (the zip for Windows boards, unpacked).
const program_files& files_of(program which);

// WINEPREFIX where it is set, else the build's own prefix.
std::string wine_prefix();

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

// ---------------------------------------------------------------- files

// Every entry under `root` by its path from there: a directory as "/", a
// file as its bytes, a read-only one marked.  Names are compared as they are: a temporary file left
// behind would carry the process number and show.
std::map<std::string, std::string> tree(const std::string& root, const step& s);

// What differs between the two boards, one line per entry; empty when
// they hold the same names with the same bytes.
std::string differences(const std::map<std::string, std::string>& on_linux,
                        const std::map<std::string, std::string>& under_wine);

// wine's own services start with the first program run in a prefix and
// stay as long as its server.  Started by a compared run they would hold
// that run's output pipes open until its time is up; started here first,
// they hold nothing of ours.
void start_wine_services();

using fixture = std::function<void(const std::string& board)>;
using drive_map = std::map<char, std::string>;   // letter: directory from the board's top

class wine_drive;

// The same board twice: one for the Linux programs, one for the Windows ones.
class twin_boards {
public:
    explicit twin_boards(const fixture& setup, const drive_map& drives = {});
    ~twin_boards();

    // Runs the step on both boards and compares what came of it.
    void check(const step& s);

    const std::string& linux_board() const { return linux_.path(); }
    const std::string& windows_board() const { return windows_.path(); }

private:
    test_support::run_options options(const step& s, const std::string& root,
                                      const std::map<std::string, std::string>& environment) const;

    test_support::scratch_dir linux_, windows_;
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

// Each row on a pair of boards of its own.
void check_rows(const std::vector<row>& rows);

// ---------------------------------------------------------------- fixtures

fixture files(std::map<std::string, std::string> contents);

// The picture pixnote works on, the Linux suite's.
using test_support::sample::picture;

fixture picture_and_notes(const std::string& gif = picture, const std::string& gif_name = "PIC.GIF");

}  // namespace wine_suite
