// Reading ahead where the system would not by itself.
#include "../internal.h"

namespace platform {

// Windows says nothing of what its cache holds, and takes no request for a
// range of a file opened for plain reads; its cache reads ahead as it sees
// the reads come.
long read_in_memory(file&, void*, std::size_t, std::int64_t) { return -1; }

void will_read(file&, std::int64_t, std::int64_t) {}

}  // namespace platform
