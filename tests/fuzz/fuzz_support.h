// What every fuzz target shares: a private working directory, whole-file
// reads and writes there, and standard output sent away so the database
// layer's spinner does not flood the fuzzer's report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_support {

// Makes a fresh directory under the system's temporary area, makes it the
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

// Bytes as a DOS text stream writes them: each line feed becomes CR LF.
std::string text_stream(const std::string& bytes);

}  // namespace fuzz_support
