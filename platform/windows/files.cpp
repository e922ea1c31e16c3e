// Files on Windows: handles opened deny-none, byte-range locks with
// LockFileEx.  A handle that is a console is read and written in Unicode, so
// the console shows CP437 whatever its code page.
#include "platform/console.h"
#include "../internal.h"
#include "failure.h"
#include "files.h"
#include "wide.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace platform {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One transfer at most; ReadFile and WriteFile count in 32 bits.
constexpr std::size_t largest_transfer = 1u << 30;
// Console transfers go in pieces the console takes in one call.
constexpr std::size_t console_piece = 4096;
// Another node's record lock lasts for one record's read and write: a
// lock, read or write that meets it is tried again every few milliseconds,
// up to lock_wait_milliseconds, before it counts as failed.
constexpr int lock_retry_milliseconds = 10;

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool is_console(HANDLE handle)
{
    DWORD mode;
    return ::GetConsoleMode(handle, &mode) != 0;
}

// The console streams send a console what a UTF-8 terminal is sent (CP437
// as Unicode, data's control codes as their pictures); it takes UTF-16.  A
// character cut at the end of one write, which only a write longer than
// the stream's buffer does, is finished by the next write to that console.
struct cut_character {
    HANDLE handle = INVALID_HANDLE_VALUE;
    unsigned char bytes[4] = {};
    std::size_t count = 0;
};
cut_character cut;

constexpr wchar_t replacement_character = 0xFFFD;

std::size_t utf8_length(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Appends one whole character to `out` as UTF-16.
void append_utf16(std::wstring& out, const unsigned char* bytes, std::size_t length)
{
    if (length == 1) {
        out.push_back(static_cast<wchar_t>(bytes[0]));
        return;
    }
    char32_t code = bytes[0] & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            out.push_back(replacement_character);
            return;
        }
        code = (code << 6) | (bytes[i] & 0x3F);
    }
    if (code < 0x10000) {
        out.push_back(static_cast<wchar_t>(code));
        return;
    }
    code -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
}

bool write_console(HANDLE handle, const unsigned char* data, std::size_t size)
{
    std::wstring text;
    text.reserve(size);
    if (cut.count > 0 && cut.handle != handle) cut.count = 0;
    std::size_t at = 0;
    while (at < size) {
        if (cut.count == 0 && utf8_length(data[at]) == 0) {
            text.push_back(replacement_character);
            ++at;
            continue;
        }
        if (cut.count == 0) cut.bytes[cut.count++] = data[at++];
        std::size_t length = utf8_length(cut.bytes[0]);
        while (cut.count < length && at < size) cut.bytes[cut.count++] = data[at++];
        if (cut.count < length) break;
        append_utf16(text, cut.bytes, length);
        cut.count = 0;
    }
    cut.handle = handle;

    for (std::size_t done = 0; done < text.size();) {
        DWORD put = 0;
        DWORD want = static_cast<DWORD>(std::min(text.size() - done, console_piece));
        if (!::WriteConsoleW(handle, text.data() + done, want, &put, nullptr) || put == 0) return false;
        done += put;
    }
    return true;
}

// A typed character CP437 lacks arrives as '?', as the DOS console's
// best-fit gave it.
long read_console(HANDLE handle, unsigned char* data, std::size_t size)
{
    wchar_t piece[console_piece];
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min(size, console_piece));
    if (!::ReadConsoleW(handle, piece, want, &got, nullptr)) return -1;
    for (DWORD i = 0; i < got; ++i) {
        int byte = unicode_to_cp437(static_cast<char16_t>(piece[i]));
        data[i] = static_cast<unsigned char>(byte < 0 ? '?' : byte);
    }
    return static_cast<long>(got);
}

// Tries a lock, read or write again while a byte-range lock held elsewhere
// refuses it.
template <typename transfer>
BOOL waiting_out_locks(transfer attempt)
{
    bounded_wait wait;
    for (;;) {
        if (attempt()) return TRUE;
        if (::GetLastError() != ERROR_LOCK_VIOLATION || !wait.pause(lock_retry_milliseconds)) return FALSE;
    }
}

// `shown` is the name the hints show: the name given, also where a found
// place is opened.
file open_with(std::string_view dos_name, std::string_view shown, DWORD access, DWORD disposition, open_failure& why,
               hints& met)
{
    std::wstring name = wide_name(dos_name);
    // Without backup semantics a directory is never opened: DOS opens no
    // directory as a file either.
    HANDLE handle = ::CreateFileW(name.c_str(), access, share_all, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        // Only an open of a file that must be there finds it missing; a
        // name no file can have (a '?' for a character CP437 lacks) and a
        // drive that is not there name no file either.
        bool not_there = disposition == OPEN_EXISTING &&
                         (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                          error == ERROR_INVALID_NAME || error == ERROR_INVALID_DRIVE);
        why = not_there ? open_failure::missing : open_failure::other;
        // The reasons the program's own message does not tell, as the
        // Linux half words them.
        DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            hint_open_refused(met, shown, "it is a directory");
        else if (error == ERROR_ACCESS_DENIED)
            hint_open_refused(met, shown, "permission denied");
        else if (error == ERROR_SHARING_VIOLATION)
            hint_open_refused(met, shown, "it is in use by another program");
        return file();
    }
    // A device (NUL, CON, COM1) or a pipe is no file to DOS programs' data:
    // the null device never ends, a pipe may never answer.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        why = open_failure::other;
        hint_open_refused(met, shown, "it is not a regular file");
        return file();
    }
    return system_access::adopt(reinterpret_cast<std::intptr_t>(handle));
}

file opened(std::string_view dos_name, DWORD access, DWORD disposition, std::string_view shown = {})
{
    open_failure why = open_failure::none;
    hints met;
    file result = open_with(dos_name, shown.empty() ? dos_name : shown, access, disposition, why, met);
    return result.is_open() ? std::move(result) : system_access::refused(why, std::move(met));
}

// LockFileEx without LOCKFILE_FAIL_IMMEDIATELY waits without end; failing
// at once and trying again bounds the wait as on Linux.
lock_failure set_lock(HANDLE handle, bool lock, std::int64_t offset, std::int64_t length)
{
    if (offset < 0 || length <= 0) return lock_failure::other;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD low = static_cast<DWORD>(length);
    DWORD high = static_cast<DWORD>(length >> 32);
    if (!lock) return ::UnlockFileEx(handle, 0, low, high, &where) ? lock_failure::none : lock_failure::other;
    constexpr DWORD exclusive_now = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    if (waiting_out_locks([&] { return ::LockFileEx(handle, exclusive_now, 0, low, high, &where); }))
        return lock_failure::none;
    return ::GetLastError() == ERROR_LOCK_VIOLATION ? lock_failure::held_elsewhere : lock_failure::other;
}

}  // namespace

// In the words the Linux half uses where the two systems agree.
std::string reason_of(unsigned long error)
{
    switch (error) {
    case ERROR_SUCCESS: return {};
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_WRITE_PROTECT: return "the disk is write-protected";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on the disk";
    case ERROR_SHARING_VIOLATION: return "it is in use by another program";
    case ERROR_LOCK_VIOLATION: return "another program has locked a part of it";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "a file of that name exists";
    case ERROR_FILE_NOT_FOUND: return "no such file";
    case ERROR_PATH_NOT_FOUND: return "no such directory";
    default: return "Windows error " + std::to_string(error);
    }
}

// The file system has one entry for a name whatever its case: how the
// name is used changes nothing here.
file file::open_read(std::string_view dos_name, name_use) { return opened(dos_name, GENERIC_READ, OPEN_EXISTING); }

file file::open_read_write(std::string_view dos_name)
{
    return opened(dos_name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
}



long file::read(void* data, std::size_t size)
{
    if (handle_ < 0) return -1;
    HANDLE handle = as_handle(handle_);
    auto* bytes = static_cast<unsigned char*>(data);
    if (is_console(handle)) return read_console(handle, bytes, size);
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min(size, largest_transfer));
    if (waiting_out_locks([&] { return ::ReadFile(handle, bytes, want, &got, nullptr); })) return static_cast<long>(got);
    // A pipe whose writer has gone is at its end, as it is on DOS.
    DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    error_ = static_cast<int>(error);
    return -1;
}

bool file::write(const void* data, std::size_t size)
{
    if (handle_ < 0) return false;
    HANDLE handle = as_handle(handle_);
    const auto* at = static_cast<const unsigned char*>(data);
    if (is_console(handle)) return write_console(handle, at, size);
    while (size > 0) {
        DWORD put = 0;
        DWORD want = static_cast<DWORD>(std::min(size, largest_transfer));
        if (!waiting_out_locks([&] { return ::WriteFile(handle, at, want, &put, nullptr); })) {
            error_ = static_cast<int>(::GetLastError());
            return false;
        }
        // Nothing written without an error is a full disk, as on Linux.
        if (put == 0) {
            error_ = ERROR_DISK_FULL;
            return false;
        }
        at += put;
        size -= put;
    }
    return true;
}

bool file::write_chunks(const chunk* chunks, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!write(chunks[i].data, chunks[i].size)) return false;
    return true;
}

bool file::seek(std::int64_t offset)
{
    if (handle_ < 0 || offset < 0) return false;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    return ::SetFilePointerEx(as_handle(handle_), distance, nullptr, FILE_BEGIN) != 0;
}

std::int64_t file::position()
{
    if (handle_ < 0) return -1;
    LARGE_INTEGER none;
    none.QuadPart = 0;
    LARGE_INTEGER at;
    if (!::SetFilePointerEx(as_handle(handle_), none, &at, FILE_CURRENT)) return -1;
    return at.QuadPart;
}

std::int64_t file::length()
{
    LARGE_INTEGER size;
    if (handle_ < 0 || !::GetFileSizeEx(as_handle(handle_), &size)) return -1;
    return size.QuadPart;
}

bool file::flush_to_disk()
{
    if (handle_ < 0) return false;
    if (::FlushFileBuffers(as_handle(handle_))) return true;
    error_ = static_cast<int>(::GetLastError());
    return false;
}

file file::open_read(const place& where, std::string_view dos_name)
{
    return opened(where.path(), GENERIC_READ, OPEN_EXISTING, dos_name);
}


namespace {

bool identity_of(std::intptr_t handle, BY_HANDLE_FILE_INFORMATION& information)
{
    return handle >= 0 && ::GetFileInformationByHandle(as_handle(handle), &information) != 0;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    // wine answers volume 0 for a handle whose file was renamed since it
    // was opened; the file index still tells the file.
    bool same_volume = a.dwVolumeSerialNumber == b.dwVolumeSerialNumber || a.dwVolumeSerialNumber == 0 ||
                       b.dwVolumeSerialNumber == 0;
    return same_volume && a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool file::same_file_as(const file& other) const
{
    BY_HANDLE_FILE_INFORMATION a, b;
    return identity_of(handle_, a) && identity_of(other.handle_, b) && same_identity(a, b);
}

bool file::is_at(const place& where) const
{
    file named = opened(where.path(), FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    BY_HANDLE_FILE_INFORMATION a, b;
    return named.is_open() && identity_of(handle_, a) && identity_of(named.handle_, b) && same_identity(a, b);
}

namespace {

std::optional<file_identity> identity_of_handle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(handle, &information)) return std::nullopt;
    return file_identity{information.dwVolumeSerialNumber,
                         static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
}

}  // namespace

std::optional<file_identity> file::identity() const
{
    if (handle_ < 0) return std::nullopt;
    return identity_of_handle(as_handle(handle_));
}

std::optional<file_stamp> file::stamp() const
{
    FILE_BASIC_INFO times;
    LARGE_INTEGER size;
    if (handle_ < 0 || !::GetFileInformationByHandleEx(as_handle(handle_), FileBasicInfo, &times, sizeof times) ||
        !::GetFileSizeEx(as_handle(handle_), &size))
        return std::nullopt;
    return file_stamp{size.QuadPart, times.LastWriteTime.QuadPart, times.ChangeTime.QuadPart};
}

namespace {

// A transfer at `offset` from the start, whatever the handle's position.
OVERLAPPED at_offset(std::int64_t offset)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

}  // namespace

long file::read_at(void* data, std::size_t size, std::int64_t offset)
{
    if (handle_ < 0 || offset < 0) return -1;
    OVERLAPPED where = at_offset(offset);
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min(size, largest_transfer));
    if (::ReadFile(as_handle(handle_), data, want, &got, &where)) return static_cast<long>(got);
    DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    error_ = static_cast<int>(error);
    return -1;
}

long file::write_at(const void* data, std::size_t size, std::int64_t offset)
{
    if (handle_ < 0 || offset < 0) return -1;
    OVERLAPPED where = at_offset(offset);
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(std::min(size, largest_transfer));
    // Another node's lock on these bytes refuses the write whole: it is
    // waited out, as for write().
    if (waiting_out_locks([&] { return ::WriteFile(as_handle(handle_), data, want, &put, &where); }))
        return static_cast<long>(put);
    error_ = static_cast<int>(::GetLastError());
    return -1;
}

// Windows flushes a file's data and its times in one call.
bool file::flush_data_to_disk() { return flush_to_disk(); }

// Opened for no access at all, sharing everything: asking which file a
// name holds must not stand in the way of any other opener.
std::optional<file_identity> identity_of(std::string_view dos_name)
{
    std::wstring name = wide_name(dos_name);
    HANDLE handle = ::CreateFileW(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<file_identity> identity = identity_of_handle(handle);
    ::CloseHandle(handle);
    return identity;
}

bool same_file(const file_identity& a, const file_identity& b)
{
    // As same_identity: a volume of 0 is wine's answer for a renamed file.
    return a.index == b.index && (a.volume == b.volume || a.volume == 0 || b.volume == 0);
}

removal remove_if_same(const std::wstring& name, const file_identity& identity, unsigned long* error)
{
    // The name opened as the entry itself, a link not followed, and removed
    // through that handle: no other file can take the name in between.
    HANDLE handle = ::CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share_all,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD failed = ::GetLastError();
        if (failed == ERROR_FILE_NOT_FOUND || failed == ERROR_PATH_NOT_FOUND) return removal::not_there;
        if (error) *error = failed;
        return removal::failed;
    }
    std::optional<file_identity> there = identity_of_handle(handle);
    if (!there || !same_file(*there, identity)) {
        ::CloseHandle(handle);
        return removal::not_there;
    }
    // A read-only file refuses its removal: the attribute goes first, as a
    // delete on Linux goes through it.
    FILE_BASIC_INFO basic;
    if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    bool removed = ::SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose) != 0;
    if (!removed && error) *error = ::GetLastError();
    ::CloseHandle(handle);
    return removed ? removal::removed : removal::failed;
}

namespace system_file {

bool close(std::intptr_t handle) { return ::CloseHandle(as_handle(handle)) != 0; }

int error_now() { return static_cast<int>(::GetLastError()); }

std::string reason(int error) { return reason_of(static_cast<unsigned long>(error)); }

lock_failure lock_region(std::intptr_t handle, bool lock, std::int64_t offset, std::int64_t length)
{
    return set_lock(as_handle(handle), lock, offset, length);
}

}  // namespace system_file

}  // namespace platform
