// What both database tools do at the end of a run, and to their argument.
#include "filedb.h"
#include "platform/ascii.h"
#include "platform/streams.h"

#include <cstring>

namespace filedb {

int finish(const char* program, int status)
{
    // Standard output is checked before the end, so a full disk or a closed
    // pipe is not a success.
    if (platform::standard_output().flush()) return status;
    platform::standard_error().print("\n%s: cannot write standard output.\n", program);
    return 1;
}

int finish(const char* program, database& db, int status)
{
    say_failure(db);
    const outcome closed = close_file_database(db);
    say_failure(db);
    return finish(program, closed == outcome::done ? status : 1);
}

int finish(const char* program, database& db, outcome result)
{
    return finish(program, db, exit_status(result));
}

void upper_case(char* text)
{
    platform::make_ascii_upper(text, std::strlen(text));
}

}  // namespace filedb
