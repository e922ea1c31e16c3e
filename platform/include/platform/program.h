// Where each of the kit's programs begins.  The platform's own entry
// (linux/entry.cpp, windows/entry.cpp, linked in as platform_entry) sets
// the process up as the programs expect it, then calls kit_main, which the
// program's main.cpp defines as another program defines main.
#pragma once

int kit_main(int argc, char** argv);
