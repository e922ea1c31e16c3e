// A small board to run the road of one picture on: a file area on drive D:
// with a GIF, the file database with a few hundred records, and a home-node
// directory whose MAKEWILD.DAT points at the database.
#pragma once

#include <string>

namespace demo_board {

inline constexpr int record_size = 297;
inline constexpr int record_count = 300;
inline constexpr int picture_record = 217;   // somewhere in the middle
inline constexpr const char* stored_description = "Uploaded by the sysop";

struct board {
    std::string drive_d;     // the directory that DOSDRIVE_D names
    std::string home_node;   // where the programs run, MAKEWILD.DAT is there
    std::string picture;     // host path of the GIF, spelled sunset.gif on disk
    std::string database;    // host path of ALLFILES.DAT
};

// Makes the board under `root` (which must exist).
board make(const std::string& root);

// The GIF the board starts with: 320x200, 256 colours, three frames, GIF87a.
std::string picture();

// The record's description field of the first record in use named `name`
// searched from the end, as "length 31: 640x480x256 Sunset over the bay",
// or "no record".
std::string describe(const std::string& database, const std::string& name);

}  // namespace demo_board
