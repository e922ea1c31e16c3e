// One-line hints on standard error where the DOS view hides the cause of a
// failure from a Linux operator: the host directory that refused pixnote's
// copy or rename, where a missing file was looked for, a name whose
// backslashes the shell took out.  They go beside the program's own
// message, which stays word for word.  The platform writes none itself:
// what an open or a look-up meets comes back with its result (`hints`),
// and each program gives it where it gives the failure.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class output_stream;

// Writes one hint line (ending in its line end) to `err`.  A name, a
// spelling or a reason in it came from a file, an argument or the disk, so
// on a terminal all of it but the line end shows as data (the kit's own
// words, plain ASCII, show alike either way); elsewhere every byte goes
// as it is.  On a terminal it starts on a line of its own: `after` says
// what stands before it there, the program's own line on `err`, or
// whatever was written last to the screen both streams share.
enum class hint_follows { screen, own_line };
void write_hint(output_stream& err, std::string_view line, hint_follows after = hint_follows::screen);

// The lines an open or a look-up met that the DOS view hides (an unmapped
// drive, an open the system refused, a name that matches two files, a name
// that needs quotes), each once, in the order met.  They travel with the
// result that met them.
class hints {
public:
    void add(std::string line);
    void add(const hints& more);
    bool empty() const { return lines_.empty(); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};
// Writes each line as write_hint() does, then flushes `err`.
void write_hints(output_stream& err, const hints& lines, hint_follows after = hint_follows::screen);

// A failure as the user is told of it: built where it is met, carried up
// as a value, and said once, where the program says its failures.
struct failure {
    int number = 0;                 // the program's error number, where it has one
    std::string message = {};       // the program's own words, the names filled in
    std::vector<std::string> names = {};   // the names in it, in order
    std::vector<std::size_t> name_at = {}; // where each stands in `message`
    hints met = {};                 // what the platform met on the way
    std::string hint = {};          // the line that says where and why, after those
    explicit operator bool() const { return !message.empty(); }
};
// The failure of `number` whose message is `format` (the program's own
// text) with each %s filled by the next of `names`; a null name fills
// nothing.
failure failure_of(int number, const char* format, std::initializer_list<const char*> names = {});
// Writes the message: the names, which come from the command line, a file
// or the disk, as data (a terminal shows them and never obeys them).
void write_message(output_stream& out, const failure& said);

// A name as it can be pasted into a command: as it is where no shell
// would change it, else in double quotes, as both shells take a DOS
// name, or in single quotes where the name holds a character a
// double-quoted one would not keep.
std::string pasteable(std::string_view name);

// The first argument of jotter, notepost or noteclr, when it begins with a
// '-': these take no option but --help and --version, so the line says
// that this one is none and what was done with it (`taken_as`, such as
// "taken as a file's name"), and where to look.  Empty for any other.
std::string option_hint(std::string_view program, std::string_view argument, std::string_view taken_as);

// The hint for no new file made in a directory: its DOS name ("" for the
// current directory), its host path ("" likewise) and the system's reason.
// Given as the line, for the program to write behind its own message once
// it has closed its files: a run out of descriptors has one again then.
std::string directory_refused_hint(std::string_view dos_directory, const std::string& host_directory,
                                   const std::string& reason);
// The hint for a rename from `from` to `to` in that directory that failed.
std::string rename_refused_hint(std::string_view from, std::string_view to, std::string_view dos_directory,
                                const std::string& host_directory, const std::string& reason);

// The hint for a copy that could not be written, flushed or closed there.
std::string write_refused_hint(std::string_view dos_directory, const std::string& host_directory,
                               const std::string& reason);
// The hint for a copy that cannot have the GIF's owner, group or rights.
std::string access_refused_hint(std::string_view dos_directory, const std::string& host_directory,
                                const std::string& reason);
// The hint for a directory whose names did not reach the disk, so that a
// swap made there was undone.
std::string directory_not_flushed_hint(std::string_view dos_directory, const std::string& host_directory,
                                       const std::string& reason);
// The line for a file that stays under `entry` after a rewrite, and why:
// `what` says which file it is.
std::string left_behind_hint(std::string_view entry, std::string_view what, std::string_view dos_directory,
                             const std::string& host_directory, const std::string& reason);

// A file the program needs, such as the database, could not be opened:
// when it is not there, the line says where it was looked for; empty when
// it is there (its open refused, the open's own hints say why).
std::string missing_hint(std::string_view dos_name);

// A name such as D:PICSCAT.GIF that names nothing: on a system whose shell
// takes the backslashes out of a name that is not quoted, the line that
// says to quote it; empty elsewhere.
std::string unquoted_hint(std::string_view name);

// Whether a name has the look of D:\PICS\CAT.GIF typed without quotes: a
// drive, then a name with no separator at all.
bool looks_unquoted(std::string_view name);
// The name such a one was before its backslashes went, found on the disk
// (D:\PICS\CAT.GIF for D:PICSCAT.GIF where that file exists), or empty.
std::string name_with_backslashes(std::string_view name);

}  // namespace platform
