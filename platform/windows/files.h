// What the Windows half's rewrite takes from its files, names and stops:
// a copy made exclusively beside the file, its removal by identity, and
// the twin check of a case-sensitive folder.
#pragma once

#include "platform/file.h"
#include "platform/names.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether two identities are one file, allowing for wine's volume 0.
bool same_file(const file_identity& a, const file_identity& b);

// Removes the entry `name` only where it holds the file `identity` names.
// `error` gets the system's code of a removal that failed.
enum class removal { removed, not_there, failed };
removal remove_if_same(const std::wstring& name, const file_identity& identity, unsigned long* error = nullptr);

// Another entry of the place's directory that matches its entry ignoring
// case (a case-sensitive folder: wine's, or one Windows made so), or none.
std::optional<std::string> case_twin(const place& where);

// The DOS name with its last component spelled as the existing file it
// names is spelled on disk (PIC.GIF for a pic.gif gives pic.gif), or the
// name unchanged when no such file exists.  A file that is replaced keeps
// the spelling it has.
std::string on_disk_spelling(std::string_view dos_name);

// As remove_if_interrupted(), for a file whose identity the caller knows:
// a stop removes it only while its name still holds it.
void remove_if_interrupted(const place& where, const file_identity& identity);

}  // namespace platform
