// A file made (or emptied) for a stream to write, as the system opens one,
// for the layer's tests: what the streams do to the bytes is their
// subject, not the open.  (The kit itself makes files only through a
// rewrite.)  Needs the layer's internals (platform_internals).
#pragma once

#include "internal.h"
#include "platform/file.h"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace test_support {

inline platform::file created(const char* name)
{
#ifdef _WIN32
    HANDLE handle = ::CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return platform::system_access::adopt(reinterpret_cast<std::intptr_t>(handle));
#else
    return platform::system_access::adopt(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
#endif
}

}  // namespace test_support
