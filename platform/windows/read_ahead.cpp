// Reading ahead where the system would not by itself.
#include "platform/file.h"

namespace platform {

// Windows says nothing of what its cache holds, and takes no request for a
// range of a file opened for plain reads; its cache reads ahead as it sees
// the reads come.
long file::read_in_memory(void*, std::size_t, std::int64_t) { return -1; }

void file::will_read(std::int64_t, std::int64_t) {}

}  // namespace platform
