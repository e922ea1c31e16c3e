// What noteclr does besides opening and searching the database: the key it
// takes from its argument, the question it shows, how the answer is read
// and judged, the erase, and the hint for a name given with its drive or
// directory.
#pragma once

#include "filedb.h"
#include "platform/keyboard.h"
#include "platform/streams.h"

#include <string>
#include <string_view>

namespace noteclr {

// The key the database is searched for: the argument whole, its letters a
// to z upper-cased.  No drive or directory is taken off; a name that holds
// them finds nothing, and base_name_hint says which name to give.
std::string key_from_argument(std::string_view argument);

// The description as the question shows it: the characters its length
// byte counts, and for any length above 60 (also 128 to 255, which the
// length-prefixed reading takes for negative) the 60 the field holds, which
// are what a yes erases.  A NUL among them is shown too, as its blank:
// the question shows all that a yes erases.
std::string_view shown_description(const filedb::file_record& record);

// Erased means all 61 bytes zero: the length and the 60 characters.
void erase_description(filedb::file_record& record);

// The question for the record found, with the name as the record spells
// it (the database's name copy) and its description as shown.
void write_question(platform::output_stream& out, const filedb::database& db);

enum class answer {
    erase,       // a y or a Y first
    keep,        // any other character, an empty line, the end of the input
    aborted,     // Ctrl-C: status 1, nothing erased
    not_shown,   // the question could not be written: no answer is read
};

// The first character of the answer, as keyboard::read_answer gives it.
answer judge(int key);

// Shows the question on `out` and reads its answer.  Only a key pressed
// after the question is shown answers it, and the operator answers what is
// on the screen: a question that could not be flushed gets no answer.
// Stopped and continued, the operator gets the question again.
answer ask(platform::keyboard& keys, platform::output_stream& out, const filedb::database& db);

// For a key that found nothing: the line that names the file without its
// drive or directory, to give instead, or "" where there is no such name.
// A name whose backslashes the shell took out gives it only where the disk
// tells where they stood.
std::string base_name_hint(std::string_view key);

}  // namespace noteclr
