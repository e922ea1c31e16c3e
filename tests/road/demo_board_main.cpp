// The demo's helper: makes the demo board, and shows a record's description.
//   demo_board make DIR
//   demo_board show ALLFILES.DAT NAME
#include "demo_board.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "make" && argc == 3) {
        demo_board::board b = demo_board::make(argv[2]);
        std::printf("%s\n%s\n", b.drive_d.c_str(), b.home_node.c_str());
        return 0;
    }
    if (verb == "show" && argc == 4) {
        std::printf("%s\n", demo_board::describe(argv[2], argv[3]).c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: demo_board make DIR | demo_board show ALLFILES.DAT NAME\n");
    return 2;
}
