// What the Windows half's rewrite takes from its files and names: a copy
// made exclusively beside the GIF, and the removal of what goes aside.
#pragma once

#include "../file.h"
#include "../names.h"

namespace platform {

// Creates a new file for writing; fails, with why() == exists, when one of
// that name (case ignored, as the file system ignores it) is there already.
file create_exclusive(const place& where);

// Deletes a file, through its read-only attribute as on Linux: the aside
// copy of a read-only GIF carries the attribute and must not stay.
bool remove_file(const place& where);

}  // namespace platform
