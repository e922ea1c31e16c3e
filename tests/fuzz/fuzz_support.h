// What the fuzz targets share.  The walks, the comment output and the
// description file run on bytes in memory; the database search, which
// seeks, locks and checks its file, works in a private directory on a
// memory file system (/dev/shm) with standard output sent away, so the
// database layer's spinner does not flood the fuzzer's report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fuzz_support {

// pixnote's data buffer, handed from one run to the next (give true: into
// `buffer`, when one is kept; false: kept), so a run costs no allocation
// of it.
using pixnote_buffer = std::unique_ptr<unsigned char[]>;
void keep_io_buffer(pixnote_buffer& buffer, bool give);

// Makes a fresh directory under /dev/shm (or TMPDIR, or /tmp), makes it the
// current one and points standard output at /dev/null.  Called once from
// LLVMFuzzerInitialize; every later name is relative to it.  The directory
// goes when the process exits normally.
void enter_work_directory();

void write_file(const std::string& name, const std::string& bytes);
std::string read_file(const std::string& name);

// Stops the run with a message naming what did not hold; libFuzzer then
// keeps the input as a finding.
[[noreturn]] void fail(const char* what);

inline std::string as_string(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Whether `shown`, from `at` to its end, is `bytes` as a DOS text stream
// writes them: each line feed as CR LF.
bool holds_text(const std::string& shown, std::size_t at, const std::string& bytes);

}  // namespace fuzz_support
