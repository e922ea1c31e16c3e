// The standard streams and the console on Windows.  The streams keep the
// handles binary (text translation is output_stream's); a console is
// written in Unicode by `file`, so CP437 shows whatever its code page, and
// a control code in the data shows as its picture, as on a DOS console,
// whatever the console's own escape-sequence processing.
#include "platform/console.h"
#include "../internal.h"
#include "files.h"
#include "wide.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

HANDLE standard_handle(DWORD which)
{
    HANDLE handle = ::GetStdHandle(which);
    return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

bool is_console(DWORD which)
{
    DWORD mode;
    HANDLE handle = standard_handle(which);
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// The standard handles are the process's, not ours: a copy is closed, never
// the original.
file duplicate_of(DWORD which)
{
    HANDLE handle = standard_handle(which);
    if (handle == INVALID_HANDLE_VALUE) return file();
    HANDLE process = ::GetCurrentProcess();
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(process, handle, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return file();
    return system_access::adopt(reinterpret_cast<std::intptr_t>(copy));
}

// A console is sent its characters as a UTF-8 terminal is (`file` writes
// them to it in Unicode), so data shows as on any terminal.
output_stream make_console_stream(DWORD which, bool immediate)
{
    output_stream stream(duplicate_of(which), output_stream::mode::text);
    system_access::set_console(stream, immediate, is_console(which) ? &utf8_terminal() : nullptr);
    return stream;
}

}  // namespace

output_stream& standard_output()
{
    static output_stream stream = make_console_stream(STD_OUTPUT_HANDLE, false);
    return stream;
}

output_stream& standard_error()
{
    static output_stream stream = [] {
        output_stream made = make_console_stream(STD_ERROR_HANDLE, true);
        system_access::tie(made, &standard_output());
        return made;
    }();
    return stream;
}

bool standard_output_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

void clear_screen()
{
    if (!standard_output_is_terminal()) return;
    standard_output().flush();
    HANDLE screen = standard_handle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO information;
    if (!::GetConsoleScreenBufferInfo(screen, &information)) return;
    DWORD cells = static_cast<DWORD>(information.dwSize.X) * static_cast<DWORD>(information.dwSize.Y);
    COORD home = {0, 0};
    DWORD done = 0;
    ::FillConsoleOutputCharacterA(screen, ' ', cells, home, &done);
    ::FillConsoleOutputAttribute(screen, information.wAttributes, cells, home, &done);
    ::SetConsoleCursorPosition(screen, home);
}

int process_number() { return static_cast<int>(::GetCurrentProcessId() & 0xFFF); }

// Asked in UTF-16 and given in CP437, as every name of this half: the ANSI
// call would spell a node's directory in another code page.
std::string current_directory()
{
    DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring path(size, L'\0');
    DWORD got = ::GetCurrentDirectoryW(size, path.data());
    if (got == 0 || got >= size) return {};
    path.resize(got);
    return cp437_of(path);
}

namespace {

// Ctrl-C, Ctrl-Break and a closed console window come in on a thread of
// their own; the lock keeps them out of a sequence of renames.
CRITICAL_SECTION* stop_lock()
{
    static CRITICAL_SECTION lock;
    static bool ready = [] {
        ::InitializeCriticalSection(&lock);
        return true;
    }();
    (void)ready;
    return &lock;
}

// Kept in the system's own spelling, made before any stop can come, with
// the identity of the file it held when it was set: a name that holds
// another file by then (another run's copy under a reused name) is left.
std::wstring* removed_on_stop = nullptr;
file_identity doomed_identity;

BOOL WINAPI on_stop(DWORD)
{
    ::EnterCriticalSection(stop_lock());
    if (removed_on_stop && !removed_on_stop->empty()) {
        (void)remove_if_same(*removed_on_stop, doomed_identity);
        removed_on_stop->clear();
    }
    ::LeaveCriticalSection(stop_lock());
    // Then the stop as it would have been.
    return FALSE;
}

}  // namespace

void pause_milliseconds(int milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }

namespace {

void arm(const std::wstring& name, const file_identity& identity)
{
    ::EnterCriticalSection(stop_lock());
    if (!removed_on_stop) {
        removed_on_stop = new std::wstring;
        ::SetConsoleCtrlHandler(on_stop, TRUE);
    }
    *removed_on_stop = name;
    doomed_identity = identity;
    ::LeaveCriticalSection(stop_lock());
}

}  // namespace

// The file the name holds as it is set is the one a stop removes.
void remove_if_interrupted(const std::optional<place>& where)
{
    std::optional<file_identity> identity = where ? identity_of(where->path()) : std::nullopt;
    arm(identity ? wide_name(where->path()) : std::wstring(), identity.value_or(file_identity{}));
}

void remove_if_interrupted(const place& where, const file_identity& identity)
{
    arm(wide_name(where.path()), identity);
}

interruptions_held::interruptions_held() { ::EnterCriticalSection(stop_lock()); }

interruptions_held::~interruptions_held() { ::LeaveCriticalSection(stop_lock()); }

}  // namespace platform
