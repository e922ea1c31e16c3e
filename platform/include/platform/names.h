// DOS names, as the programs build and print them (C:\PICS\SUNSET.GIF),
// and the files they lead to on the host.  Both separators divide
// directories; each component is matched against the directory's entries
// ignoring ASCII case, as DOS does; "X:" at the start names the directory
// in DOSDRIVE_X on Linux, a drive on Windows; ".." stops at a drive's root.
// Two entries that differ only in case make a name ambiguous: no file is
// guessed, and a hint on standard error names the two.
#pragma once

#include "platform/hints.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What a name is looked up for.  A file that is only read may be the
// entry spelled exactly as the name is, found without reading the whole
// directory; a twin of it that differs only in case is then not looked
// for.  A file that the run makes, writes, renames or removes, or whose
// bytes go into such a change (a comment added, a description posted),
// must be the only entry that matches the name ignoring case.  A file
// replaced whole (`replace`) is opened as one only read is, since its
// twins are looked for just before the swap (rewrite.h); the
// directories on its way must match one entry each.
enum class name_use { read, change, replace };

// A file's place on the host, found once (as a file replaced whole): a
// symbolic link followed to the file itself, the entry spelled as on disk.
// Renames and deletes through a place do not resolve the name again, so
// they cannot meet another entry that matches ignoring case, and a
// replaced file is replaced beside its target while a link to it stays a
// link.
struct place {
    std::string directory;   // "" (the current directory) or ending in the separator
    std::string entry;
    std::string path() const { return directory + entry; }
};
// Another entry of the same directory, spelled as given.
inline place beside(const place& where, std::string_view entry) { return place{where.directory, std::string(entry)}; }

// True when a file or directory of that name exists (case ignored).
bool exists(std::string_view dos_name);

// A run that looks up many names in the same directories (many pictures
// in one command) says so first: a directory's listing, read once, then
// follows the system's reports of every change made there, so that it
// serves every later look, also one that must see the directory as it is
// now.  Asking for those reports, and their end with the run, cost a few
// milliseconds, which one name does not repay.  Where names are the
// system's own (Windows), nothing is listed.
void follow_directories();

// Each file a name given on the command line stands for, in turn.  A DOS
// program expanded the wildcards * and ? in a name's last component
// itself, as the Windows command prompt still leaves them to it; the
// Windows half does so, giving each file of the directory that the
// pattern matches, spelled as the directory spells it (directories left
// out).  Where the shell has expanded them already (Linux), a name is
// given as it is.  False when a pattern matches no file; `noted` then
// holds what the pattern's directory met.
bool for_each_file_named(std::string_view name, const std::function<void(std::string_view)>& each, hints& noted);

}  // namespace platform
