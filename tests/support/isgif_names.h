// The names isgif is asked about, with the status each gives where no file
// of that name exists: the Linux suite's table, and the wine suite's,
// which compares the Windows program's statuses with these.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct isgif_name {
    std::vector<std::string> arguments;
    int status;
};

inline const std::vector<isgif_name> isgif_names = {
    {{"pic.gif"}, 0},
    {{"PIC.GIF"}, 0},
    {{"Pic.Gif"}, 0},
    {{"D:\\UPLOAD\\PIC.GIF"}, 0},
    {{"PIC.GIFX"}, 0},
    {{"D:\\OLD.GIF\\PIC.TXT"}, 0},
    {{"PIC.JPG", "PIC.GIF"}, 1},   // only the first argument counts
    {{"PICGIF"}, 1},
    {{"PIC.GI"}, 1},
    {{"PIC.JPG"}, 1},
    {{".gi f"}, 1},
    {{""}, 1},
    {{}, 1},
};

}  // namespace test_support
